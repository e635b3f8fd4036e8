#include <sys/stat.h>

#include <cstdlib>

#include "bdb_internal.h"

int KLIBCBdbFileIsChanged(KLIBBDB *pDb, const char *szFileName, int slack)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb) || !KLIB_ARG_OK(KLIB_NULL != szFileName))
        return -1;
    struct stat st;
    if (0 != stat(szFileName, &st)) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    uint32_t stored = 0;
    unsigned int code = KLIBCErrGet();
    const char *szFile = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    if (0 != KLIBCBdbFileSyncTimeGet(pDb, szFileName, &stored)) {
        // Nothing usable stored: the store is to be rebuilt; that is no failure.
        KLIBCErrSet(code, szFile, line);
        return 1;
    }
    long long diff = static_cast<long long>(static_cast<uint32_t>(st.st_mtime)) - static_cast<long long>(stored);
    if (llabs(diff) > slack)
        return 1;
    // No slack: a rewrite within the same second is a change too.
    return 0 == slack && 1 != KLIBCBdbStampMatches(pDb, szFileName, &st) ? 1 : 0;
}
