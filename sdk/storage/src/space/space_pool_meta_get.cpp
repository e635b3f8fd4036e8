/*
 * Looks up one record in a pool's meta area in either direction: a key gives its value, a value
 * gives its key. The answer is 1 when found, 0 when absent, with the output untouched, and -1 on
 * failure.
 */
#include <fcntl.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolMetaGet(const char *szVgPath, const SPACE_POOL_META_PAIR *pPair, char *szOut, int cbOut)
{
    if (szVgPath == nullptr || pPair == nullptr || (pPair->key == nullptr && pPair->value == nullptr) ||
        szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    if (KESTSpacePoolMetaOpen(szVgPath, O_RDONLY, &meta, &ops) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s", KLIB_SRC, __LINE__, szVgPath);
        return -1;
    }
    int rc;
    // A key wins when both are given; the value is then ignored, not compared.
    if (pPair->key != nullptr) {
        rc = ops.PoolMetaGetByKey(&meta, pPair->key, szOut, cbOut);
        if (rc < 0)
            syslog(LOG_ERR, "%s:%d Failed to get meta: %s (key: %s)", KLIB_SRC, __LINE__, szVgPath, pPair->key);
    } else {
        // Adding a record checks only for a duplicate key, so several may share a value; the first
        // live one in the area answers.
        rc = ops.PoolMetaGetByValue(&meta, pPair->value, szOut, cbOut);
        if (rc < 0)
            syslog(LOG_ERR, "%s:%d Failed to get meta: %s (value: %s)", KLIB_SRC, __LINE__, szVgPath, pPair->value);
    }
    KESTSpacePoolMetaClose(&meta);
    return rc;
}
