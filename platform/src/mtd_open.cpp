/*
 * Opens a flash partition; here the path selects the simulation, while later calls go by the
 * descriptor's registration.
 */
#include "kest/plat_mtd.h"

#include <cerrno>
#include <fcntl.h>

#include "mtd_sim.h"

int KPlatMtdOpen(const char *szPath, int flags)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (kplat::mtd::IsSimulated(szPath))
        return kplat::mtd::Open(szPath, flags);
    return open(szPath, flags | O_CLOEXEC);
}
