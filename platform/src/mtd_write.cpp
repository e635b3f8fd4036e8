/*
 * Writes to a partition: simulated descriptors go to the simulation, others to plain write().
 */
#include "kest/plat_mtd.h"

#include <unistd.h>

#include "mtd_sim.h"

ssize_t KPlatMtdWrite(int fd, const void *pBuf, size_t cb)
{
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::Write(fd, s, pBuf, cb);
    return write(fd, pBuf, cb);
}
