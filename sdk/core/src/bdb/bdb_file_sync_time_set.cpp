/*
 * Stats a source file and stores its modification time and its finer stamp, both from that one
 * stat, then flushes the store.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbFileSyncTimeSet(KLIBBDB *pDb, const char *szFileName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb) || !KLIB_ARG_OK(KLIB_NULL != szFileName))
        return -1;
    char szKey[256];
    // The stamp's key has a prefix of the same length, so this limit of 239 path bytes covers both
    // keys.
    if (strlen(szFileName) + 17 > sizeof(szKey)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    struct stat st;
    if (0 != stat(szFileName, &st)) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    int cch = snprintf(szKey, sizeof(szKey), KLIBBDB_KEY_FILE_SYNC_TIME, szFileName);
    uint32_t value = static_cast<uint32_t>(st.st_mtime);
    if (0 != KLIBCBdbSet(pDb, szKey, static_cast<size_t>(cch) + 1, &value, sizeof(value)) ||
        0 != KLIBCBdbStampPut(pDb, szFileName, &st, false))
        return -1;
    return KBDB_FLUSH(pDb);
}
