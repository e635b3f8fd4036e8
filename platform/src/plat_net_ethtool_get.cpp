/*
 * Reads an interface's speed and duplex, from its hook file when that has an ethtool line and
 * otherwise through SIOCETHTOOL.
 */
#include "kest/plat_net.h"

#include <cerrno>
#include <cstdlib>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "plat_net_sim.h"

int KPlatNetEthtoolGet(int sock, const char *szName, int *pSpeed, int *pDuplex)
{
    kplat::net::Record("ethtool", szName);
    if (auto hook = kplat::net::Hook(szName, "ethtool")) {
        if (hook->size() < 2) {
            errno = EINVAL;
            return -1;
        }
        // The line "ethtool errno 19" makes the call fail with errno 19; a number that is zero,
        // negative or unreadable becomes EIO.
        if ((*hook)[0] == "errno") {
            int err = std::atoi((*hook)[1].c_str());
            errno = err > 0 ? err : EIO;
            return -1;
        }
        *pSpeed = std::atoi((*hook)[0].c_str());
        *pDuplex = std::atoi((*hook)[1].c_str());
        return 0;
    }
    ifreq ifr{};
    if (!kplat::net::CopyName(ifr.ifr_name, sizeof ifr.ifr_name, szName))
        return -1;
    ethtool_cmd cmd{};
    // The kernel reads the command from the struct that ifr_data points to and fills in the same
    // struct.
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (ioctl(sock, SIOCETHTOOL, &ifr) != 0)
        return -1;
    *pSpeed = int(ethtool_cmd_speed(&cmd));
    *pDuplex = cmd.duplex;
    return 0;
}
