/*
 * Fetches the raw sync time record; on success the caller owns the buffer, and on failure *ppValue
 * is left untouched.
 */
#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbConfSyncTimeGet(KLIBBDB *pDb, char **ppValue)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb) || !KLIB_ARG_OK(KLIB_NULL != ppValue))
        return -1;
    char *pBuf = nullptr;
    size_t cb = 0;
    if (0 != KLIBCBdbGet(pDb, KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME), &pBuf, &cb)) {
        KLIBCBdbFree(pBuf);
        return -1;
    }
    // Only a record of exactly four bytes is accepted.
    if (sizeof(uint32_t) != cb) {
        KLIBCBdbFree(pBuf);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    *ppValue = pBuf;
    return 0;
}
