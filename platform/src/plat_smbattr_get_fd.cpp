/*
 * Reads the attribute and time words of an open descriptor, from fstat fields on the appliance and
 * otherwise from the simulation's stored words.
 */
#include "kest/plat_smbattr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "smbattr_sim.h"

int KPlatSmbAttrGetFd(int fd, uint32_t *pAttr, uint32_t *pTime)
{
    uint32_t attr = 0, time = 0;
#ifdef KEST_APPLIANCE
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    attr = uint32_t(st.st_atim.tv_nsec);
    time = uint32_t(st.st_ctim.tv_nsec);
#else
    int on = kplat::SmbAttrEnter("getfd", nullptr, fd, 0);
    if (on < 0) return -1;
    // The attribute read fails for a bad descriptor as fstat would.
    kplat::SmbWords w;
    // When on is 0 no attribute is read, so F_GETFD does the checking that the descriptor is open.
    if (on ? kplat::SmbXattrGet(nullptr, fd, &w) != 0 : fcntl(fd, F_GETFD) < 0) return -1;
    attr = w.attr;
    time = w.time;
#endif
    if (pAttr != nullptr) *pAttr = attr;
    if (pTime != nullptr) *pTime = time;
    return 0;
}
