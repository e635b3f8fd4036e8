/*
 * Removes one key's record from a pool's meta area: opens it for reading and writing, runs the
 * delete operation from the table the open filled in, and closes it.
 */
#include <fcntl.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolMetaDelete(const char *szVgPath, const char *szKey)
{
    if (szVgPath == nullptr || szKey == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    if (KESTSpacePoolMetaOpen(szVgPath, O_RDWR, &meta, &ops) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s, errno=%m", KLIB_SRC, __LINE__, szVgPath);
        return -1;
    }
    int rc = ops.PoolMetaDelete(&meta, szKey);
    if (rc < 0)
        syslog(LOG_ERR, "%s:%d Failed to get meta: %s (key: %s)", KLIB_SRC, __LINE__, szVgPath, szKey);
    KESTSpacePoolMetaClose(&meta);
    // The operation answers 1 for removed and 0 for absent; both become 0, so a repeated delete
    // succeeds.
    return rc < 0 ? -1 : 0;
}
