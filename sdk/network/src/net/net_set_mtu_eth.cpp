/*
 * Sets an interface's MTU in the running kernel. For a VLAN it recurses to the parent device
 * first, so one call can change a whole chain.
 */
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

// A hook or a kernel can describe a VLAN chain that loops.
static constexpr int kMaxVlanDepth = 8;

static int SetMtuEth(const char *szMTU, const char *szName, int depth)
{
    if (!KLIB_ARG_OK(knet::IfNameValid(szName))) return -1;
    // Depths 0 to 7 are served. The ioctl comes after the recursion, so a looping chain fails here
    // before any MTU has changed.
    if (depth >= kMaxVlanDepth) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    KESTVLANINFO vlan;
    int isVlan = KESTNetVlanGet(szName, &vlan);
    if (isVlan < 0) return -1;
    if (isVlan == 1) {
        if (std::strcmp(vlan.szRealDev, szName) == 0) {
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        // The parent first: the kernel refuses a VLAN larger than its device.
        if (SetMtuEth(szMTU, vlan.szRealDev, depth + 1) != 0) return -1;
    }
    knet::Socket sock;
    if (!sock.ok()) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    ifreq ifr = knet::IfReq(szName);
    // The public entry has limited the text to five digits, so the cast cannot overflow.
    ifr.ifr_mtu = static_cast<int>(std::strtol(szMTU, nullptr, 10));
    // When this fails, parents already changed keep their new MTU.
    if (ioctl(sock.get(), SIOCSIFMTU, &ifr) != 0) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}

int KESTNetSetMTUEth(const char *szMTU, const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szMTU) || !KLIB_ARG_OK(KLIB_NULL != szName) ||
        !KLIB_ARG_OK(knet::MtuTextValid(szMTU)))
        return -1;
    return SetMtuEth(szMTU, szName, 0);
}
