#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/fs.h"
#include "kestshare/service_volume.h"

int kservice::ServiceVolumeFsExcluded(int fsType, uint32_t excludeMask)
{
    if (excludeMask == 0) return 0;
    // Every code of the file-system table has its bit, ext4 included.
    if (fsType < FS_TYPE_REISERFS || fsType > FS_TYPE_UDF) return -1;
    return (excludeMask & (1u << fsType)) != 0 ? 1 : 0;
}

int kservice::ServiceVolumeAnswer(const char *szMountPath, char *szBuf, int cbBuf)
{
    if (std::strlen(szMountPath) >= size_t(cbBuf)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::snprintf(szBuf, size_t(cbBuf), "%s", szMountPath);
    return 1;
}
