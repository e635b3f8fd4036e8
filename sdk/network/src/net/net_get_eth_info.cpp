/*
 * Reports speed, duplex and MTU of one interface, taking the first two from an ethtool request and
 * the last from KESTNetGetMTUSetting. The inner block closes its socket before that call opens its
 * own.
 */
#include <cerrno>

#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

int KESTNetGetEthInfo(KESTETHINFO *pInfo, const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pInfo) || !KLIB_ARG_OK(KLIB_NULL != szName) ||
        !KLIB_ARG_OK(knet::IfNameValid(szName)))
        return -1;
    {
        knet::Socket sock;
        if (!sock.ok()) {
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        int speed = 0, duplex = 0;
        if (KPlatNetEthtoolGet(sock.get(), szName, &speed, &duplex) == 0) {
            // Speeds outside the four listed become -1, so 2500 is reported as -1.
            pInfo->speed = (speed == 10 || speed == 100 || speed == 1000 || speed == 10000) ? speed : -1;
            pInfo->duplex = (duplex == 0 || duplex == 1) ? duplex : -1;
        } else if (errno != EOPNOTSUPP) {
            // A driver without the request leaves speed and duplex as they were.
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    int mtu = KESTNetGetMTUSetting(szName);
    if (mtu < 1) {
        pInfo->mtu = -1;
        // Only 0 needs an error set here; the -1 paths of KESTNetGetMTUSetting have set theirs.
        if (mtu == 0) KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    pInfo->mtu = mtu;
    return 0;
}
