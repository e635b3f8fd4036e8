/*
 * Gives a device's size in whole 512-byte sectors, rounded down.
 */
#include <syslog.h>

#include "disk_internal.h"
#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskSizeGet(const char *szDevPath, uint64_t *pSectors)
{
    if (szDevPath == nullptr || pSectors == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    uint64_t cb = 0;
    int rc = kdisk::DeviceBytesGet(KLIB_SRC, szDevPath, &cb);
    if (rc == 1)
        *pSectors = cb / 512;
    // The 0 for an empty slot and the -1 pass through with *pSectors untouched.
    return rc;
}
