/*
 * Removes the blocks of the listed disks by writing an empty one over them with
 * KESTSpaceDiskBlockSet, so its rules for skipping a disk or stopping at one apply here too.
 */
#include <syslog.h>

#include "kest/space.h"

int KESTSpaceDiskBlockRemove(const KLIBSZLIST *pDisks)
{
    if (pDisks == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    // All zero, version 0: reads back as no block.
    KEST_BLOCK *pZero = KESTSpaceBlockAlloc();
    if (pZero == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc kest block", KLIB_SRC, __LINE__);
        return -1;
    }
    int rc = KESTSpaceDiskBlockSet(pDisks, pZero);
    KESTSpaceBlockFree(pZero);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to clean kest block", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}
