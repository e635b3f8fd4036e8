/*
 * Forces the handle's file to disk with fsync, recording an error on failure.
 */
#include <unistd.h>

#include "kest/eas.h"
#include "kest/err.h"

int EASFlush(KESTEAS *eas)
{
    if (!KLIB_ARG_OK(KLIB_NULL != eas) || !KLIB_ARG_OK(eas->fd >= 0)) {
        return -1;
    }
    if (fsync(eas->fd) != 0) {
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
