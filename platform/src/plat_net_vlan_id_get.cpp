/*
 * Gets the VLAN id of an interface, from the second word of its vlan hook line or else from the
 * kernel.
 */
#include "kest/plat_net.h"

#include <cerrno>
#include <charconv>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "plat_net_sim.h"

int KPlatNetVlanIdGet(int sock, const char *szName, int *pVid)
{
    kplat::net::Record("vlan_id", szName);
    if (auto hook = kplat::net::Hook(szName, "vlan")) {
        int vid = 0;
        // A missing second word becomes "-", which from_chars rejects, so it ends in EINVAL like a
        // malformed number.
        const std::string word = hook->size() > 1 ? (*hook)[1] : "-";
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), vid);
        // The whole word must be used up: "12x" stops at the x and fails.
        if (ec != std::errc() || end != word.data() + word.size()) {
            errno = EINVAL;
            return -1;
        }
        *pVid = vid;
        return 0;
    }
    vlan_ioctl_args args{};
    args.cmd = GET_VLAN_VID_CMD;
    if (!kplat::net::CopyName(args.device1, sizeof args.device1, szName))
        return -1;
    if (ioctl(sock, SIOCGIFVLAN, &args) != 0)
        return -1;
    *pVid = args.u.VID;
    return 0;
}
