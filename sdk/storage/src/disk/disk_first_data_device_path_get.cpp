/*
 * Picks one of two fixed paths, /dev/md2 with RAID support and /dev/sda3 without. Nothing is
 * opened, so 0 does not show that the device exists.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskFirstDataDevicePathGet(char *szDevPath, int cbDevPath)
{
    if (szDevPath == nullptr || cbDevPath <= 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero", KLIB_SRC,
               __LINE__);
        return -1;
    }
    // The paths have 8 and 9 characters, so 10 bytes hold either.
    int n = KLIBCConfSupportRaid() ? snprintf(szDevPath, size_t(cbDevPath), "/dev/md2")
                                   : snprintf(szDevPath, size_t(cbDevPath), "%s/%sa3", "/dev", "sd");
    // A cut device name would name another device.
    if (n < 0 || n >= cbDevPath) {
        szDevPath[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
