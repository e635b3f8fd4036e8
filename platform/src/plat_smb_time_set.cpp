/*
 * Sets the time word of a path by system call 402, or in the simulation by rewriting its stored
 * words.
 */
#include "kest/plat_smbattr.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include "smbattr_sim.h"

int KPlatSmbTimeSet(const char *szPath, uint32_t value)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifdef KEST_APPLIANCE
    return int(syscall(402, szPath, &value));
#else
    int on = kplat::SmbAttrEnter("timeset", szPath, -1, value);
    if (on < 0) return -1;
    if (on == 0) {
        errno = ENOSYS;
        return -1;
    }
    // Both words are written together, so the attribute word must be read first to survive.
    kplat::SmbWords w;
    if (kplat::SmbXattrGet(szPath, -1, &w) != 0) return -1;
    w.time = value;
    return kplat::SmbXattrSet(szPath, -1, w);
#endif
}
