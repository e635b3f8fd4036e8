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
    if (!kplat::SmbAttrEnter("timeset", szPath, value)) return -1;
    if (kplat::SmbAttrOff()) {
        errno = ENOSYS;
        return -1;
    }
    return kplat::SmbXattrSet(szPath, -1, kplat::kSmbTimeName, value);
#endif
}
