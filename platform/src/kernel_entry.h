// Shared by the kernel-entry reads and writes.
#pragma once
#include <cerrno>
#include <cstring>
#include <string>

#include "kest/plat_time.h"

namespace kplat {

// The file of a kernel entry; "" with errno EINVAL for a name that is not one
// entry of the folder (NULL, empty, ".", "..", or holding '/').
inline std::string KernelEntryPath(const char *szName)
{
    if (szName == nullptr || *szName == '\0' || strchr(szName, '/') != nullptr || strcmp(szName, ".") == 0 ||
        strcmp(szName, "..") == 0) {
        errno = EINVAL;
        return "";
    }
#ifdef KEST_APPLIANCE
    return std::string("/proc/sys/kernel/") + szName;
#else
    return std::string(KPLAT_DIR "/kernel/") + szName;
#endif
}

}  // namespace kplat
