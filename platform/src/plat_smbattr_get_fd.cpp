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
    if (!kplat::SmbAttrEnter("getfd", kplat::FdName(fd), 0)) return -1;
    if (!kplat::SmbAttrOff() && (kplat::SmbXattrGet(nullptr, fd, kplat::kSmbAttrName, &attr) != 0 ||
                                 kplat::SmbXattrGet(nullptr, fd, kplat::kSmbTimeName, &time) != 0))
        return -1;
#endif
    if (pAttr != nullptr) *pAttr = attr;
    if (pTime != nullptr) *pTime = time;
    return 0;
}
