/*
 * Closes a flash descriptor, through the simulation if it is registered there.
 */
#include "kest/plat_mtd.h"

#include <unistd.h>

#include "mtd_sim.h"

int KPlatMtdClose(int fd)
{
    kplat::mtd::SimFd s;
    if (kplat::mtd::Lookup(fd, &s))
        return kplat::mtd::Close(fd);
    return close(fd);
}
