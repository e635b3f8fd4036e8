/*
 * Finds the device beneath a VLAN interface, from the first word of its vlan hook line or else
 * from the kernel, and copies the name to the caller's buffer.
 */
#include "kest/plat_net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/if_vlan.h>
#include <string>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "plat_net_sim.h"

int KPlatNetVlanRealDevGet(int sock, const char *szName, char *szBuf, int cbBuf)
{
    kplat::net::Record("vlan_realdev", szName);
    if (szBuf == nullptr || cbBuf < 1) {
        errno = EINVAL;
        return -1;
    }
    std::string realdev;
    if (auto hook = kplat::net::Hook(szName, "vlan")) {
        if (hook->empty()) {
            errno = EINVAL;
            return -1;
        }
        realdev = (*hook)[0];
    } else {
        vlan_ioctl_args args{};
        args.cmd = GET_VLAN_REALDEV_NAME_CMD;
        if (!kplat::net::CopyName(args.device1, sizeof args.device1, szName))
            return -1;
        if (ioctl(sock, SIOCGIFVLAN, &args) != 0)
            return -1;
        // strnlen keeps the read inside the field even if it holds no terminator.
        realdev.assign(args.u.device2, strnlen(args.u.device2, sizeof args.u.device2));
    }
    // A long name is cut without an error: "eth0" with cbBuf 4 gives "eth". The check for cbBuf
    // below 1 keeps this subtraction from wrapping.
    size_t n = std::min(realdev.size(), size_t(cbBuf) - 1);
    std::memcpy(szBuf, realdev.data(), n);
    szBuf[n] = '\0';
    return 0;
}
