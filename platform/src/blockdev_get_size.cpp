#include "kest/plat_blockdev.h"

#include <cerrno>
#include <climits>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blockdev_sim.h"
#include "plat_sim.h"

int KPlatBlockDevGetSize(int fd, uint64_t *pcbBytes)
{
    if (pcbBytes == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    if (kplat::ControlExists("blockdev_faults")) {
        // The faults name paths: find the one this descriptor was opened by.
        char path[PATH_MAX];
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (int err = kplat::blockdev::FaultFor(path, "size")) {
                errno = err;
                return -1;
            }
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode)) {
        *pcbBytes = uint64_t(st.st_size);
        return 0;
    }
#endif
    uint64_t cb = 0;
    if (ioctl(fd, BLKGETSIZE64, &cb) != 0)
        return -1;
    *pcbBytes = cb;
    return 0;
}
