/*
 * Gives a device's size in bytes. Off the appliance an injected "size" fault comes first, then a
 * regular file answers with its length, since BLKGETSIZE64 works only on block devices.
 */
#include "kest/plat_blockdev.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "blockdev_sim.h"
#include "plat_sim.h"

int KPlatBlockDevGetSize(int fd, uint64_t *pcbBytes)
{
    if (pcbBytes == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    if (int err = kplat::blockdev::FaultForFd(fd, "size")) {
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode)) {
        *pcbBytes = uint64_t(st.st_size);
        return 0;
    }
#endif
    // The local value leaves *pcbBytes unchanged when the request fails.
    uint64_t cb = 0;
    if (ioctl(fd, BLKGETSIZE64, &cb) != 0)
        return -1;
    *pcbBytes = cb;
    return 0;
}
