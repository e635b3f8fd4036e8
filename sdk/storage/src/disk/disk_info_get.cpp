#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/plat_blockdev.h"

// The whole-disk device of path, beginning with "/dev"; false when it does not
// fit the record's field.
static bool WholeDiskPath(const char *szPath, char (&out)[128])
{
    char cut[sizeof out];
    if (KESTDiskPartitionNumRemove(szPath, cut, sizeof cut) != 0)
        return false;
    const char *prefix = strncmp(cut, "/dev", 4) == 0 ? "" : "/dev/";
    int n = snprintf(out, sizeof out, "%s%s", prefix, cut);
    return n > 0 && size_t(n) < sizeof out;
}

// Fills the record from the opened device: 1, or -1 after its log line.
static int InfoFromDevice(int fd, DISK_INFO *pInfo)
{
    uint64_t bytes = 0;
    if (KPlatBlockDevGetSize(fd, &bytes) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to ioctl %s, errno=%m", KLIB_SRC, __LINE__, pInfo->path);
        return -1;
    }
    pInfo->size = bytes / 512 * 512;
    // A missing model does not fail the record.
    if (KESTDiskLnxDiskGetModel(pInfo->path, pInfo->model, sizeof pInfo->model) != 0)
        memset(pInfo->model, 0, sizeof pInfo->model);
    pInfo->temperature = KESTDiskTemperatureGet(pInfo->path);
    return 1;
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
    int fd = KPlatBlockDevOpen(info->path, O_RDONLY);
    if (fd < 0) {
        // An empty slot is no disk, not an error.
        int rc = errno == ENXIO ? 0 : -1;
        if (rc != 0)
            syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, info->path);
        KESTDiskInfoFree(info);
        return rc;
    }
    int rc = InfoFromDevice(fd, info);
    close(fd);
    if (rc != 1) {
        KESTDiskInfoFree(info);
        return rc;
    }
    *ppInfo = info;
    return 1;
}
