/*
 * Describes a flash partition from the simulation or the driver, refusing a null record before
 * either is asked.
 */
#include "kest/plat_mtd.h"

#include <cerrno>
#include <sys/ioctl.h>

#include "mtd_sim.h"

int KPlatMtdGetInfo(int fd, struct mtd_info_user *pInfo)
{
    if (pInfo == nullptr) {
        errno = EFAULT;
        return -1;
    }
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::GetInfo(fd, s, pInfo);
    return ioctl(fd, MEMGETINFO, pInfo);
}
