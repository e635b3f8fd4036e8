/*
 * Sets or clears the hidden attribute of a path by system call 403, or in the simulation by
 * changing its stored words.
 */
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
    int on = kplat::SmbAttrEnter("hiddenset", szPath, -1, uint32_t(request));
    if (on < 0) return -1;
    // Zero is reported as a system call the kernel does not have.
    if (on == 0) {
        errno = ENOSYS;
        return -1;
    }
    // Reading first keeps the time word and the other attribute bits through the write.
    kplat::SmbWords w;
    if (kplat::SmbXattrGet(szPath, -1, &w) != 0) return -1;
    w.attr = request == KPLAT_SMB_HIDDEN_SET ? w.attr | KPLAT_SMB_HIDDEN : w.attr & ~KPLAT_SMB_HIDDEN;
    return kplat::SmbXattrSet(szPath, -1, w);
#endif
}
