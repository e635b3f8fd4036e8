/*
 * Copies the live records of a pool's meta area into the caller's hash, using a read-only open and
 * the enum operation that the open supplies.
 */
#include <fcntl.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolMetaEnum(const char *szVgPath, KLIBSZHASH **ppHash)
{
    // The hash itself must exist already, not just the pointer to it.
    if (szVgPath == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    if (KESTSpacePoolMetaOpen(szVgPath, O_RDONLY, &meta, &ops) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s, errno=%m", KLIB_SRC, __LINE__, szVgPath);
        return -1;
    }
    // The scan stops at the first failure, after earlier records have already been set in the
    // hash.
    int rc = ops.PoolMetaEnumAll(&meta, ppHash);
    if (rc < 0)
        syslog(LOG_ERR, "%s:%d Failed to enum meta from %s", KLIB_SRC, __LINE__, szVgPath);
    KESTSpacePoolMetaClose(&meta);
    return rc;
}
