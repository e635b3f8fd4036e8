/*
 * Looks up one key and tells a missing one (ERR_NOT_FOUND) from a failed read.
 */
#include <errno.h>

#include "bdb_internal.h"

int KLIBCBdbGet(KLIBBDB *pDb, const void *pKey, size_t cbKey, char **ppValue, size_t *pcbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == pKey || 0 == cbKey || nullptr == ppValue ||
        nullptr == pcbValue) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DBT key;
    DBT data = {};
    KLIBCBdbDbtSet(&key, pKey, cbKey);
    int r = pDb->pDb->get(pDb->pDb, &key, &data, 0);
    if (RET_SPECIAL == r) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (RET_SUCCESS != r) {
        KBDB_FAILED(KBDB_GET, errno);
        return -1;
    }
    // data points into the library's own memory, which a later call may reuse, so the caller gets
    // an unscrambled copy to release with KLIBCBdbFree.
    return KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue);
}
