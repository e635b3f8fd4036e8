/*
 * Opens a block device with the caller's flags plus close-on-exec. Off the appliance an "open"
 * fault for the path fails before anything is opened.
 */
#include "kest/plat_blockdev.h"

#include <cerrno>
#include <fcntl.h>

#include "blockdev_sim.h"

int KPlatBlockDevOpen(const char *szPath, int flags)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    if (int err = kplat::blockdev::FaultFor(szPath, "open")) {
        errno = err;
        return -1;
    }
#endif
    return open(szPath, flags | O_CLOEXEC);
}
