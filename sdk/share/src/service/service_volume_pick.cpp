/*
 * Helpers for choosing a service volume: one tests a file system type against an exclusion mask,
 * one copies out a mount path whole or not at all, and one accepts absolute paths without empty,
 * "." or ".." parts.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kest/err.h"
#include "kest/fs.h"
#include "kestshare/service_volume.h"

int kservice::ServiceVolumeFsExcluded(int fsType, uint32_t excludeMask)
{
    if (excludeMask == 0) return 0;
    // Every code of the file-system table has its bit, ext4 included.
    if (fsType < FS_TYPE_REISERFS || fsType > FS_TYPE_UDF) return -1;
    // The type is the bit position: type 3 is excluded by mask 0x8.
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

bool kservice::VolumeArgOk(const char *szVolPath)
{
    std::string_view rest(szVolPath);
    bool ok = !rest.empty() && rest.front() == '/';
    while (ok && !rest.empty()) {
        // Drops the slash before each part. A trailing slash leaves an empty part, so "/volume1/"
        // fails, as does "/".
        rest.remove_prefix(1);
        const std::string_view part = rest.substr(0, rest.find('/'));
        ok = !part.empty() && part != "." && part != "..";
        rest.remove_prefix(part.size());
    }
    if (!ok) KLIB_ERR(ERR_BAD_PATH);
    return ok;
}
