// Host simulation of the BIOS device: a regular file and a state file of
// "<code>=<answer>" lines beside it. Test equipment.
#include "bios_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/plat_bios.h"
#include "plat_sim.h"

namespace kplat::bios {

// Compares the descriptor's /proc link with the device path; the regular-file test then keeps a
// real device node out of the simulation. readlink does not terminate its result, hence the string
// built from n.
static bool FdIsDeviceFile(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    struct stat st;
    return n > 0 && std::string(path, size_t(n)) == KPLAT_BIOS_DEVICE && fstat(fd, &st) == 0 &&
           S_ISREG(st.st_mode);
}

// False sends the caller on to the real ioctl. The call is logged before the state file is parsed,
// so requests made to fail are logged too.
bool Query(int fd, uint32_t code, uint32_t *pAnswer, int *pResult)
{
    if (!FdIsDeviceFile(fd))
        return false;
    auto text = ReadPath(KPLAT_BIOS_DEVICE ".biossim");
    if (!text)
        return false;
    char line[32];
    snprintf(line, sizeof line, "query 0x%x", unsigned(code));
    AppendControl("bios.calls", line);
    *pAnswer = 0;
    *pResult = 0;
    std::istringstream in(*text);
    std::string l;
    while (std::getline(in, l)) {
        auto eq = l.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = l.substr(0, eq);
        unsigned long value = strtoul(l.c_str() + eq + 1, nullptr, 0);
        // A nonzero errno line ends the scan and fails every code, even after a matching answer
        // line; "errno=0" has no effect.
        if (key == "errno" && value > 0) {
            errno = int(value);
            *pResult = -1;
            return true;
        }
        // Base 0 lets "0x10" and "16" name the same code; the last matching line wins.
        if (key != "errno" && strtoul(key.c_str(), nullptr, 0) == code)
            *pAnswer = uint32_t(value);
    }
    return true;
}

}  // namespace kplat::bios
