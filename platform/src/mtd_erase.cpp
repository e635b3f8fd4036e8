/*
 * Erases a byte range of a flash partition, in the simulation or by the driver's MEMERASE request.
 */
#include "kest/plat_mtd.h"

#include <sys/ioctl.h>

#include "mtd_sim.h"

int KPlatMtdErase(int fd, uint32_t start, uint32_t length)
{
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::Erase(fd, s, start, length);
    struct erase_info_user region = {start, length};
    return ioctl(fd, MEMERASE, &region);
}
