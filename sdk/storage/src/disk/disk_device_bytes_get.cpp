/*
 * Opens a device for its size and answers 1 with the bytes, 0 when the open fails with ENXIO, or
 * -1 after logging. The output is written only with 1.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "disk_internal.h"
#include "kest/plat_blockdev.h"

namespace kdisk {

int DeviceBytesGet(const char *szSrc, const char *szDevPath, uint64_t *pcbBytes)
{
    int fd = KPlatBlockDevOpen(szDevPath, O_RDONLY);
    if (fd < 0) {
        if (errno == ENXIO)
            return 0; // an empty slot
        syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", szSrc, __LINE__, szDevPath);
        return -1;
    }
    uint64_t cb = 0;
    int rc = KPlatBlockDevGetSize(fd, &cb);
    // close may change errno, which %m prints below, so it is kept and put back.
    int err = errno;
    close(fd);
    if (rc != 0) {
        errno = err;
        syslog(LOG_ERR, "%s:%d Failed to ioctl %s, errno=%m", szSrc, __LINE__, szDevPath);
        return -1;
    }
    *pcbBytes = cb;
    return 1;
}

}  // namespace kdisk
