/*
 * Fills one zeroed record step by step: position from the path's text, whole-disk path, size,
 * model, temperature. The last three query the path stored by the second step, so that must come
 * first. On 1 the caller owns *ppInfo and frees it with KESTDiskInfoFree; on 0 or -1 the record is
 * already freed and *ppInfo untouched.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "disk_internal.h"
#include "kest/disk.h"

// The whole-disk device of path, beginning with "/dev"; false when it does not
// fit the record's field.
static bool WholeDiskPath(const char *szPath, char (&out)[128])
{
    char cut[sizeof out];
    if (KESTDiskPartitionNumRemove(szPath, cut, sizeof cut) != 0)
        return false;
    // "sda3" is cut to "sda" and becomes "/dev/sda"; "/dev/sda3" already has its prefix and
    // becomes the same.
    const char *prefix = strncmp(cut, "/dev", 4) == 0 ? "" : "/dev/";
    int n = snprintf(out, sizeof out, "%s%s", prefix, cut);
    return n > 0 && size_t(n) < sizeof out;
}

int KESTDiskInfoGet(const char *szPath, DISK_INFO **ppInfo)
{
    if (szPath == nullptr || ppInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    DISK_INFO *info = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
    if (info == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for %s, errno=%m", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    DISK_PATH_INFO pos;
    if (KESTDiskPathParse(szPath, &pos) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to parse disk path %s", KLIB_SRC, __LINE__, szPath);
        KESTDiskInfoFree(info);
        return -1;
    }
    info->index = pos.index;
    info->diskClass = pos.diskClass;
    info->unit = pos.unit;
    info->partition = pos.partition;
    if (!WholeDiskPath(szPath, info->path)) {
        syslog(LOG_ERR, "%s:%d Failed to parse disk path %s", KLIB_SRC, __LINE__, szPath);
        KESTDiskInfoFree(info);
        return -1;
    }
    uint64_t bytes = 0;
    int rc = kdisk::DeviceBytesGet(KLIB_SRC, info->path, &bytes);
    // Both 0 and -1 end here, so an empty slot gives no record either.
    if (rc != 1) {
        KESTDiskInfoFree(info);
        return rc; // 0: an empty slot
    }
    // Rounds down to whole 512-byte sectors: 1300 becomes 1024.
    info->size = bytes / 512 * 512;
    // A missing model does not fail the record.
    if (KESTDiskLnxDiskGetModel(info->path, info->model, sizeof info->model) != 0)
        memset(info->model, 0, sizeof info->model);
    info->temperature = KESTDiskTemperatureGet(info->path);
    *ppInfo = info;
    return 1;
}
