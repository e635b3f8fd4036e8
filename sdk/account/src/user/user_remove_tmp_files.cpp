/*
 * Removes the temporary files of an account dump. Missing ones are skipped, and a failed removal
 * makes the result -1 without stopping the loop.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int USERIRemoveTmpFiles(void)
{
    int r = 0;
    for (int i : kuser::kDumpRenameOrder) {
        const char *tmp = kuser::kDumpFiles[i].tmp;
        struct stat st;
        // lstat also finds a dangling symbolic link, which unlink then removes without touching
        // its target.
        if (lstat(tmp, &st) != 0) continue;
        if (unlink(tmp) != 0) {
            syslog(LOG_WARNING, "%s:%d remove %s file failed!", KLIB_SRC, __LINE__, tmp);
            KLIB_ERR(ERR_REMOVE_FAILED);
            r = -1;
        }
    }
    return r;
}
