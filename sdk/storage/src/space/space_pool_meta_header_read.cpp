/*
 * Reads the meta area's header from the descriptor's current position: a 64-byte magic, then
 * version and count of 4 bytes each, 72 bytes in all. KESTSpacePoolMetaHeaderSet writes the same
 * order. The values are judged later, in KESTSpacePoolMetaOpen.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolMetaHeaderRead(int fd, SPACE_POOL_META_HEADER *pHeader)
{
    if (fd < 0 || pHeader == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A terminator is stored at index 64, so the magic buffer must hold 65 bytes.
    if (PoolMetaStringRead(fd, pHeader->magic, 64) != 0) {
        syslog(LOG_ERR, "%s:%d failed to read magic", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (PoolMetaIntRead(fd, &pHeader->version, 4) != 0) {
        syslog(LOG_ERR, "%s:%d failed to read version", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (PoolMetaIntRead(fd, &pHeader->count, 4) != 0) {
        syslog(LOG_ERR, "%s:%d failed to read counts", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}
