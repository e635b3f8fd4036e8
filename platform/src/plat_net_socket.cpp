/*
 * Opens an IPv4 datagram socket; off the appliance, net/socket_faults can first make the call fail
 * with a chosen errno.
 */
#include "kest/plat_net.h"

#include <cerrno>
#include <sstream>
#include <sys/socket.h>

#include "plat_net_sim.h"
#include "plat_sim.h"

#ifndef KEST_APPLIANCE
// Counts every line of the fault file down by one; the errno of a line that
// reaches its socket, or 0.
static int NextSocketFault()
{
    auto text = kplat::ReadControl("net/socket_faults");
    if (!text)
        return 0;
    std::istringstream lines(*text);
    std::string line, rest;
    int fault = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        long n = 0;
        int err = 0;
        // A line without two numbers is left out of the rewritten file.
        if (!(in >> n >> err))
            continue;
        // With the lines "1 24" and "3 12", this call fails with 24 and "2 12" is written back.
        // When several lines fall due together, the first sets the errno and all of them are
        // dropped.
        if (n <= 1) {
            if (fault == 0)
                fault = err > 0 ? err : EIO;
            continue;
        }
        rest += std::to_string(n - 1) + " " + std::to_string(err) + "\n";
    }
    kplat::WriteControl("net/socket_faults", rest);
    return fault;
}
#endif

int KPlatNetSocket(void)
{
    kplat::net::Record("socket", nullptr);
#ifndef KEST_APPLIANCE
    if (int err = NextSocketFault()) {
        errno = err;
        return -1;
    }
#endif
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}
