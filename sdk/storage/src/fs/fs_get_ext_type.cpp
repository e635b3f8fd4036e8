/*
 * Determines the ext type of a device from the first 256 bytes of its superblock, which starts
 * 1024 bytes into the device. ExtSuperBlockType judges the bytes, and its result is returned as it
 * is.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_blockdev.h"
#include "keststorage/storage_text.h"

int KESTFSGetExtType(const char *szDevice)
{
    if (szDevice == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = KPlatBlockDevOpen(szDevice, O_RDONLY);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d open failed: [%s], msg:%s", KLIB_SRC, __LINE__, szDevice, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    uint8_t super[256];
    // Starting at -1 lets a failed seek take the same ERR_READ_FAILED exit as a failed or short
    // read.
    ssize_t got = -1;
    if (lseek(fd, 1024, SEEK_SET) != 1024) {
        syslog(LOG_ERR, "%s:%d lseek failed, msg:%s", KLIB_SRC, __LINE__, strerror(errno));
    } else {
        got = read(fd, super, sizeof super);
        if (got != ssize_t(sizeof super))
            syslog(LOG_ERR, "%s:%d read failed, msg:%s", KLIB_SRC, __LINE__, got < 0 ? strerror(errno) : "short read");
    }
    // Closed before got is examined, so both outcomes release the descriptor.
    close(fd);
    if (got != ssize_t(sizeof super)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    int type = kstor::ExtSuperBlockType(super, sizeof super);
    if (type < 0)
        KLIB_ERR(ERR_BAD_FORMAT);
    return type;
}
