/*
 * Renames the first file of each kTempFiles pair to the second, skipping absent ones; the first
 * failure ends the loop and leaves earlier renames in place.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int GROUPIRenameTempFiles(void)
{
    for (const auto &f : kgroup::kTempFiles) {
        struct stat st;
        if (lstat(f[0], &st) != 0) continue;
        if (std::rename(f[0], f[1]) != 0) {
            syslog(LOG_ERR, "%s:%d Rename [%s]->[%s] fail, errno=%d/%m", KLIB_SRC, __LINE__, f[0], f[1], errno);
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
    }
    return 0;
}
