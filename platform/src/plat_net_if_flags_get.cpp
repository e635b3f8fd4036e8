/*
 * Reads an interface's flags with SIOCGIFFLAGS; a hook line can add bits to the real result but
 * not clear them, so the interface must exist even in simulation.
 */
#include "kest/plat_net.h"

#include <cstdlib>
#include <net/if.h>
#include <sys/ioctl.h>

#include "plat_net_sim.h"

int KPlatNetIfFlagsGet(int sock, const char *szName, int *pFlags)
{
    kplat::net::Record("flags", szName);
    ifreq ifr{};
    if (!kplat::net::CopyName(ifr.ifr_name, sizeof ifr.ifr_name, szName))
        return -1;
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    // For example 0x9043 arrives as 0xFFFF9043.
    int flags = ifr.ifr_flags;  // short: sign-extended
    if (auto hook = kplat::net::Hook(szName, "flags"); hook && !hook->empty())
        flags |= int(std::strtol((*hook)[0].c_str(), nullptr, 16));
    *pFlags = flags;
    return 0;
}
