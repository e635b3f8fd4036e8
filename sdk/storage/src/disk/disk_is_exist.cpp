/*
 * Reduces DeviceBytesGet's three answers to two: an empty slot and a failure both give 0.
 */
#include "disk_internal.h"
#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskIsExist(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint64_t cb = 0;
    return kdisk::DeviceBytesGet(KLIB_SRC, szDevPath, &cb) == 1 ? 1 : 0;
}
