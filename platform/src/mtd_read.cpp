/*
 * Reads from a flash descriptor; a simulated one advances a position kept by the simulation.
 */
#include "kest/plat_mtd.h"

#include <unistd.h>

#include "mtd_sim.h"

ssize_t KPlatMtdRead(int fd, void *pBuf, size_t cb)
{
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::Read(fd, s, pBuf, cb);
    return read(fd, pBuf, cb);
}
