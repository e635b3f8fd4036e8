#include "kest/plat_smbattr.h"

#include <cerrno>
#include <fcntl.h>

#include "smbattr_sim.h"

int KPlatSmbAttrFcntl(int fd, int cmd)
{
    uint32_t bit = cmd == F_CLRSMB_ARCHIVE || cmd == F_SETSMB_ARCHIVE ? KPLAT_SMB_ARCHIVE
                   : cmd == F_SETSMB_HIDDEN                          ? KPLAT_SMB_HIDDEN
                   : cmd == F_SETSMB_SYSTEM                          ? KPLAT_SMB_SYSTEM
                                                                     : 0;
    if (bit == 0) {
        errno = EINVAL;
        return -1;
    }
#ifdef KEST_APPLIANCE
    return fcntl(fd, cmd);
#else
    if (!kplat::SmbAttrEnter("fcntl", kplat::FdName(fd), uint32_t(cmd))) return -1;
    if (kplat::SmbAttrOff()) {
        errno = EINVAL;
        return -1;
    }
    uint32_t attr = 0;
    if (kplat::SmbXattrGet(nullptr, fd, kplat::kSmbAttrName, &attr) != 0) return -1;
    attr = cmd == F_CLRSMB_ARCHIVE ? attr & ~bit : attr | bit;
    return kplat::SmbXattrSet(nullptr, fd, kplat::kSmbAttrName, attr);
#endif
}
