/*
 * Removes one record that matches both key and value, by walking the key's duplicates with the
 * library's cursor and deleting the first match.
 */
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "kestcore/bdb_pair.h"

int kbdb::DeletePair(KLIBBDB *pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == pKey || 0 == cbKey ||
        (nullptr == pValue && 0 != cbValue)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DB *db = pDb->pDb;
    DBT key, data = {};
    KLIBCBdbDbtSet(&key, pKey, cbKey);
    // R_CURSOR: the first record of the key (or the next key); duplicates follow.
    int r = db->seq(db, &key, &data, R_CURSOR);
    // R_CURSOR may land on a larger key when this one is absent, so size and bytes are compared on
    // every step.
    while (RET_SUCCESS == r && key.size == cbKey && 0 == memcmp(key.data, pKey, cbKey)) {
        char *buf = nullptr;
        size_t cb = 0;
        // Stored values are scrambled; the copy must be unscrambled before it can equal pValue.
        if (0 != KLIBCBdbDbtCopyout(pDb, &data, 1, &buf, &cb)) {
            free(buf);
            return -1;
        }
        bool match = cb == cbValue && (0 == cbValue || 0 == memcmp(buf, pValue, cbValue));
        free(buf);
        if (match) {
            // R_CURSOR deletes just the record under the cursor; flags 0 would take all
            // duplicates.
            if (RET_SUCCESS != db->del(db, &key, R_CURSOR)) {
                KBDB_FAILED(KBDB_DEL, errno);
                return -1;
            }
            return 0;
        }
        r = db->seq(db, &key, &data, R_NEXT);
    }
    if (RET_ERROR == r) {
        KBDB_FAILED(KBDB_SEQ, errno);
        return -1;
    }
    KLIB_ERR(ERR_NOT_FOUND);
    return -1;
}
