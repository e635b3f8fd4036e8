/*
 * Clears the lock on a flash region, through the simulation for its own descriptors and MEMUNLOCK
 * otherwise.
 */
#include "kest/plat_mtd.h"

#include <sys/ioctl.h>

#include "mtd_sim.h"

int KPlatMtdUnlock(int fd, uint32_t start, uint32_t length)
{
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::SetLock(fd, s, start, length, false);
    struct erase_info_user region = {start, length};
    return ioctl(fd, MEMUNLOCK, &region);
}
