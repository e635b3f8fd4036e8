/*
 * Passes an entry record to the simulation, which rewrites the entry of the same name, or to the
 * flash driver.
 */
#include "kest/plat_mtd.h"

#include <cerrno>
#include <sys/ioctl.h>

#include "mtd_sim.h"

int KPlatMtdSetFisEntry(int fd, const KESTMTDFISINFO *pArg)
{
    if (pArg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::SetFisEntry(fd, s, pArg);
    // The driver is given a copy, so the caller's const record cannot change.
    KESTMTDFISINFO arg = *pArg;
    return ioctl(fd, KEST_MTD_REQ_FISINFO, &arg);
}
