/*
 * Gives an array's status word, from the driver or from a simulated array's "status" key, 0
 * without one.
 */
#include "kest/plat_md.h"

#include <sys/ioctl.h>

#include "md_sim.h"

int KPlatMdGetStatus(int fd, int32_t *pStatus)
{
    kplat::md::Sim s;
    if (!kplat::md::LoadFd(fd, &s))
        return ioctl(fd, _IOR(9, 0x61, int32_t), pStatus);
    if (kplat::md::Check(s, "status") != 0)
        return -1;
    *pStatus = int32_t(kplat::md::Number(s, "status", 0));
    return 0;
}
