/*
 * Puts "/dev/" before the name KESTDiskDevicePartitionNameGet makes, so its refusals hold here
 * too.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskDevicePartitionPathGet(const char *szDisk, int n, char *szPartitionPath, int cbPartitionPath)
{
    if (szPartitionPath == nullptr || cbPartitionPath <= 0 || szDisk == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s:%d out put szPartitionPath can not be NULL and path length can't be zero",
               KLIB_SRC, __LINE__);
        return -1;
    }
    // Room for 31 characters; a longer partition name fails in the call and never reaches the
    // path.
    char name[32];
    if (KESTDiskDevicePartitionNameGet(szDisk, n, name, sizeof name) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get device partition name", KLIB_SRC, __LINE__);
        return -1;
    }
    int len = snprintf(szPartitionPath, size_t(cbPartitionPath), "%s/%s", "/dev", name);
    // "/dev/sda1" needs 10 bytes; with 9 the output is emptied, not left cut.
    if (len < 0 || len >= cbPartitionPath) {
        szPartitionPath[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
