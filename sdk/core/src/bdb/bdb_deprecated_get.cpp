/*
 * Returns the stored flag itself, or 0 when no record exists; -1 reports a failure.
 */
#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbDeprecatedGet(KLIBBDB *pDb)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    char *pBuf = nullptr;
    size_t cb = 0;
    // The lookup of a missing record sets an error, so the caller's earlier error state is saved
    // here and put back below.
    unsigned int code = KLIBCErrGet();
    const char *szFile = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    if (0 != KLIBCBdbGet(pDb, KLIBBDB_KEY_DEPRECATED, sizeof(KLIBBDB_KEY_DEPRECATED), &pBuf, &cb)) {
        KLIBCBdbFree(pBuf);
        if (ERR_NOT_FOUND != KLIBCErrGet())
            return -1;
        KLIBCErrSet(code, szFile, line);  // never set: not deprecated
        return 0;
    }
    int32_t value = 0;
    // A longer record passes, but just its first four bytes count.
    if (cb < sizeof(value)) {
        KLIBCBdbFree(pBuf);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    memcpy(&value, pBuf, sizeof(value));
    KLIBCBdbFree(pBuf);
    return value;
}
