#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/plat_blockdev.h"

int KESTDiskSizeGet(const char *szDevPath, uint64_t *pSectors)
{
    if (szDevPath == nullptr || pSectors == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    int fd = KPlatBlockDevOpen(szDevPath, O_RDONLY);
    if (fd < 0) {
        if (errno == ENXIO)
            return 0; // an empty slot
        syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, szDevPath);
        return -1;
    }
    uint64_t cb = 0;
    int rc = KPlatBlockDevGetSize(fd, &cb);
    int err = errno;
    close(fd);
    if (rc != 0) {
        errno = err;
        syslog(LOG_ERR, "%s:%d Failed to ioctl %s, errno=%m", KLIB_SRC, __LINE__, szDevPath);
        return -1;
    }
    *pSectors = cb / 512;
    return 1;
}
