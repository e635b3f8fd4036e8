/*
 * Copies a path up to its first digit, so "/dev/sda3" gives "/dev/sda". A 0 counts as well: "md0"
 * becomes "md", while KESTDiskPartitionNumGet keeps it in the prefix.
 */
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath)
{
    if (szPartPath == nullptr || szDiskPath == nullptr || cbDiskPath <= 0) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    size_t len = strlen(szPartPath);
    // The buffer must hold the whole input, even when the result is shorter.
    if (size_t(cbDiskPath) < len + 1) {
        syslog(LOG_ERR,
               "%s:%d buffer size of szDiskPath should be longer than string length of szPartPath",
               KLIB_SRC, __LINE__);
        return -1;
    }
    size_t cut = strcspn(szPartPath, "0123456789");
    memcpy(szDiskPath, szPartPath, cut);
    szDiskPath[cut] = '\0';
    return 0;
}
