#include "kest/plat_smbattr.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include "smbattr_sim.h"

int KPlatSmbHiddenSet(const char *szPath, int request)
{
    if (szPath == nullptr || (request != KPLAT_SMB_HIDDEN_SET && request != KPLAT_SMB_HIDDEN_CLEAR)) {
        errno = EINVAL;
        return -1;
    }
#ifdef KEST_APPLIANCE
    return int(syscall(403, szPath, request));
#else
    if (!kplat::SmbAttrEnter("hiddenset", szPath, uint32_t(request))) return -1;
    if (kplat::SmbAttrOff()) {
        errno = ENOSYS;
        return -1;
    }
    uint32_t attr = 0;
    if (kplat::SmbXattrGet(szPath, -1, kplat::kSmbAttrName, &attr) != 0) return -1;
    attr = request == KPLAT_SMB_HIDDEN_SET ? attr | KPLAT_SMB_HIDDEN : attr & ~KPLAT_SMB_HIDDEN;
    return kplat::SmbXattrSet(szPath, -1, kplat::kSmbAttrName, attr);
#endif
}
