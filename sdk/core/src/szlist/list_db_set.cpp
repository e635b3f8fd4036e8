/*
 * Stores a list under the key that reading it back builds from the same name and fHash.
 */
#include <cstdlib>

#include "bdb_internal.h"
#include "list_db_key.h"

int KLIBCListDBSet1(KLIBBDB *pDb, const char *szName, const KLIBSZLIST *pList, int fHash)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb) || !KLIB_ARG_OK(KLIB_NULL != szName) ||
        !KLIB_ARG_OK(KLIB_NULL != pList))
        return -1;
    size_t cbKey = 0;
    // The name users with fHash set gives #USERS, 7 bytes with the NUL.
    char *szKey = KListDbKey(szName, fHash, &cbKey);
    if (nullptr == szKey)
        return -1;
    void *pPacked = KLIBCListDBPack(pList, pList->cbAlloc);
    if (nullptr == pPacked) {
        free(szKey);
        return -1;
    }
    // The packed record is exactly cbAlloc bytes long; unpacking rejects a record whose length
    // differs from the size stored in it.
    int ret = KLIBCBdbSet(pDb, szKey, cbKey, pPacked, pList->cbAlloc);
    free(pPacked);
    free(szKey);
    return 0 == ret ? 0 : -1;
}

int KLIBCListDBSet(KLIBBDB *pDb, const char *szName, const KLIBSZLIST *pList)
{
    return KLIBCListDBSet1(pDb, szName, pList, 1);
}
