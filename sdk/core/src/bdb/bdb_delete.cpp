/*
 * Deletes by key alone: with flags 0 the library removes every duplicate of the key, whereas
 * kbdb::DeletePair removes a single record.
 */
#include <errno.h>

#include "bdb_internal.h"

int KLIBCBdbDelete(KLIBBDB *pDb, const void *pKey, size_t cbKey)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == pKey || 0 == cbKey) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DBT key;
    KLIBCBdbDbtSet(&key, pKey, cbKey);
    int r = pDb->pDb->del(pDb->pDb, &key, 0);
    if (RET_SPECIAL == r) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (RET_SUCCESS != r) {
        KBDB_FAILED(KBDB_DEL, errno);
        return -1;
    }
    return 0;
}
