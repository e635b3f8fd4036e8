/*
 * Compares the store's sync time with timeSync: 1 when they differ in either direction, 0 when
 * equal, -1 when it cannot be read.
 */
#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbIsNeedToRebuild(KLIBBDB *pDb, time_t timeSync)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    char *pBuf = nullptr;
    if (0 != KLIBCBdbConfSyncTimeGet(pDb, &pBuf))
        return -1;
    uint32_t stored;
    memcpy(&stored, pBuf, sizeof(stored));
    KLIBCBdbFree(pBuf);
    return stored != static_cast<uint32_t>(timeSync) ? 1 : 0;
}
