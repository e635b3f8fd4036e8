/*
 * Resets a KESTNETINFO and, given a listing entry, copies its name, hardware address and link
 * state; a null entry just yields a zeroed struct.
 */
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/net.h"

int NetInfoInit(KESTNETINFO *pNetInfo, const KLIBNETIFINFO *pEntry)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pNetInfo)) return -1;
    std::memset(pNetInfo, 0, sizeof *pNetInfo);
    if (pEntry != nullptr) {
        std::snprintf(pNetInfo->szName, sizeof pNetInfo->szName, "%.15s", pEntry->szName);
        std::memcpy(pNetInfo->hwAddr, pEntry->hwAddr, sizeof pNetInfo->hwAddr);
        pNetInfo->link = (pEntry->state & 2) ? 1 : 0;
    }
    return 0;
}
