/*
 * Deletes the first file of each kTempFiles pair if it is there; a failed removal makes the result
 * -1, but the remaining files are still tried.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int GROUPIRemoveTempFiles(void)
{
    int r = 0;
    for (const auto &f : kgroup::kTempFiles) {
        struct stat st;
        if (lstat(f[0], &st) != 0) continue;
        if (unlink(f[0]) != 0) {
            syslog(LOG_ERR, "%s:%d Remove [%s] failed! errno=%d/%m", KLIB_SRC, __LINE__, f[0], errno);
            KLIB_ERR(ERR_REMOVE_FAILED);
            r = -1;
        }
    }
    return r;
}
