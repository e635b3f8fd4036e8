/*
 * Loads a stored list: the name becomes a record key, and the record found under it is unpacked. A
 * missing or malformed record gives NULL.
 */
#include <cstdlib>

#include "bdb_internal.h"
#include "list_db_key.h"

KLIBSZLIST *KLIBCListDBGet1(KLIBBDB *pDb, const char *szName, int fHash)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb) || !KLIB_ARG_OK(KLIB_NULL != szName))
        return nullptr;
    size_t cbKey = 0;
    char *szKey = KListDbKey(szName, fHash, &cbKey);
    if (nullptr == szKey)
        return nullptr;
    char *pValue = nullptr;
    size_t cbValue = 0;
    KLIBSZLIST *pList = nullptr;
    if (0 == KLIBCBdbGet(pDb, szKey, cbKey, &pValue, &cbValue))
        pList = KLIBCListDBUnpack(pValue, cbValue);
    // The unpacked list has its own block, so the record can go.
    KLIBCBdbFree(pValue);
    free(szKey);
    return pList;
}

KLIBSZLIST *KLIBCListDBGet(KLIBBDB *pDb, const char *szName)
{
    return KLIBCListDBGet1(pDb, szName, 1);
}
