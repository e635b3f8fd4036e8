/*
 * Asks the platform layer for a VLAN's parent device and id: 1 for a VLAN, 0 when either query
 * fails, -1 for bad arguments or no socket.
 */
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

int KESTNetVlanGet(const char *szName, KESTVLANINFO *pInfo)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(KLIB_NULL != pInfo) ||
        !KLIB_ARG_OK(knet::IfNameValid(szName)))
        return -1;
    std::memset(pInfo, 0, sizeof *pInfo);
    std::snprintf(pInfo->szName, sizeof pInfo->szName, "%s", szName);
    knet::Socket sock;
    if (!sock.ok()) {
        KLIB_ERR(ERR_VLAN_GET);
        return -1;
    }
    if (KPlatNetVlanRealDevGet(sock.get(), szName, pInfo->szRealDev, sizeof pInfo->szRealDev) != 0) return 0;
    int vid = 0;
    // szRealDev may be filled already, so callers must go by the result.
    if (KPlatNetVlanIdGet(sock.get(), szName, &vid) != 0) return 0;
    pInfo->vid = vid;
    return 1;
}
