/*
 * Writes the header held in memory over the start of the meta area, in the order
 * KESTSpacePoolMetaHeaderRead expects.
 */
#include <unistd.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolMetaHeaderSet(SPACE_POOL_META *pMeta)
{
    if (pMeta == nullptr || pMeta->fd < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Moves the file position and syncs nothing: a caller that needs the header on disk must sync
    // afterwards, as HeaderCountCommit does.
    if (lseek(pMeta->fd, 0, SEEK_SET) != 0 || PoolMetaStringWrite(pMeta->fd, pMeta->header.magic, 64) != 0 ||
        PoolMetaIntWrite(pMeta->fd, pMeta->header.version) != 0 ||
        PoolMetaIntWrite(pMeta->fd, pMeta->header.count) != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
