#include "kest/plat_smbattr.h"

#include <cerrno>
#include <sys/stat.h>

#include "smbattr_sim.h"

int KPlatSmbAttrGetFd(int fd, uint32_t *pAttr, uint32_t *pTime)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    uint32_t attr = 0, time = 0;
#ifdef KEST_APPLIANCE
    attr = uint32_t(st.st_atim.tv_nsec);
    time = uint32_t(st.st_ctim.tv_nsec);
#else
    int on = kplat::SmbAttrEnter("getfd", nullptr, fd, 0);
    if (on < 0) return -1;
    kplat::SmbWords w;
    if (on && kplat::SmbXattrGet(nullptr, fd, &w) != 0) return -1;
    attr = w.attr;
    time = w.time;
#endif
    if (pAttr != nullptr) *pAttr = attr;
    if (pTime != nullptr) *pTime = time;
    return 0;
}
