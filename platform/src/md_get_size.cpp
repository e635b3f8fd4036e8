/*
 * Gives an array's size in bytes, from the driver or from the file length held in the simulated
 * state.
 */
#include "kest/plat_md.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "md_sim.h"

int KPlatMdGetSize(int fd, uint64_t *pcbBytes)
{
    kplat::md::Sim s;
    if (!kplat::md::LoadFd(fd, &s))
        return ioctl(fd, BLKGETSIZE64, pcbBytes);
    if (kplat::md::Check(s, "size") != 0)
        return -1;
    *pcbBytes = s.bytes;
    return 0;
}
