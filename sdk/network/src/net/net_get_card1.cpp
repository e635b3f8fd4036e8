/*
 * Finds one logical network interface, either by position in the name-sorted list or by matching
 * its address text, and fills a KESTNETINFO for it. The public call checks the arguments and holds
 * the host lock around the lookup, so every exit of the helper passes the one unlock. The result
 * is 1 when filled, 0 when nothing matches and -1 on failure.
 */
#include <cstring>
#include <new>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "net_internal.h"

static int Card1Locked(int index, const char *szAddr, KESTNETINFO *pInfo)
{
    std::vector<KLIBNETIFINFO> list;
    try {
        list.resize(32);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int count = KLIBNetGetInterfaceInfo(list.data(), 32, KNET_IF_LOGICAL);
    if (count < 1) {
        syslog(LOG_ERR, "%s(%d): %s", "KESTNetGetCard1", 80, count < 0 ? "Get interface info fail." : "No interface.");
        return count;
    }
    if (index >= count) return 0;
    const KLIBNETIFINFO *entry = nullptr;
    if (szAddr != nullptr) {
        for (int i = 0; i < count && entry == nullptr; ++i) {
            char addr[20] = {};
            if (KESTLnxGetIP(list[size_t(i)].szName, addr, sizeof addr) == 1 && std::strcmp(addr, szAddr) == 0)
                entry = &list[size_t(i)];
        }
        if (entry == nullptr) return 0;
    } else {
        entry = &list[size_t(index)];
    }
    // NetInfoInit zeroes the whole struct, so it has to run before KESTNetGetIfIPConfig adds mode,
    // address and mask.
    NetInfoInit(pInfo, entry);
    return KESTNetGetIfIPConfig(entry->szName, pInfo) == 0 ? 1 : -1;
}

int KESTNetGetCard1(int index, const char *szAddr, KESTNETINFO *pInfo)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pInfo) || !KLIB_ARG_OK(KLIB_NULL != szAddr || (0 <= index && index < 32)))
        return -1;
    if (KLIBCFileLock(knet::kHostShared, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = Card1Locked(index, szAddr, pInfo);
    KLIBCFileUnlock(knet::kHostBit);
    return rc;
}
