/*
 * Gives a device's size in 512-byte sectors. Off the appliance an injected "sectors" fault comes
 * first, then a regular file is measured by its length: 1300 bytes give 2 sectors.
 */
#include "kest/plat_blockdev.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "blockdev_sim.h"

int KPlatBlockDevGetSectors(int fd, uint32_t *pnSectors)
{
    if (pnSectors == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    if (int err = kplat::blockdev::FaultForFd(fd, "sectors")) {
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode)) {
        *pnSectors = uint32_t(uint64_t(st.st_size) / 512);
        return 0;
    }
#endif
    // BLKGETSIZE stores an unsigned long, which on a 64-bit build would overrun the caller's
    // uint32_t.
    unsigned long n = 0;  // the request's own word size
    if (ioctl(fd, BLKGETSIZE, &n) != 0)
        return -1;
    *pnSectors = uint32_t(n);
    return 0;
}
