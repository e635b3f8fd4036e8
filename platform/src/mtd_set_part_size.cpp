#include "kest/plat_mtd.h"

#include <cerrno>
#include <sys/ioctl.h>

#include "mtd_sim.h"

int KPlatMtdSetPartSize(int fd, const KESTMTDPARTSIZE *pArg)
{
    if (pArg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::SetPartSize(fd, s, pArg);
    // The flash driver takes the record in the machine's own byte order.
    KESTMTDPARTSIZE arg = *pArg;
    return ioctl(fd, KEST_MTD_REQ_PARTSIZE, &arg);
}
