/*
 * Reads back the 32-bit modification time stored for one source file under a key made from its
 * path; on any failure it returns -1 and leaves *ptimeSync untouched.
 */
#include <cstdio>
#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbFileSyncTimeGet(KLIBBDB *pDb, const char *szFileName, uint32_t *ptimeSync)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    if (nullptr == szFileName) {
        KBDB_ARG_FAIL("NULL != szFileName");
        return -1;
    }
    if (nullptr == ptimeSync) {
        KBDB_ARG_FAIL("NULL != ptimeSync");
        return -1;
    }
    char szKey[256];
    // The key's prefix takes 16 bytes and its NUL one, so a path may have at most 239 bytes; a
    // longer one would be cut and could share its key with another file.
    if (strlen(szFileName) + 17 > sizeof(szKey)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    int cch = snprintf(szKey, sizeof(szKey), KLIBBDB_KEY_FILE_SYNC_TIME, szFileName);
    char *pBuf = nullptr;
    size_t cb = 0;
    if (0 != KLIBCBdbGet(pDb, szKey, static_cast<size_t>(cch) + 1, &pBuf, &cb)) {
        KLIBCBdbFree(pBuf);
        return -1;
    }
    if (sizeof(uint32_t) != cb) {
        KLIBCBdbFree(pBuf);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    memcpy(ptimeSync, pBuf, sizeof(uint32_t));
    KLIBCBdbFree(pBuf);
    return 0;
}
