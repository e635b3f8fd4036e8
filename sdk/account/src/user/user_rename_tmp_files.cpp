/*
 * Moves the temporary dump files over their targets in a fixed order, stopping at the first
 * failure with the earlier renames kept.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int USERIRenameTmpFiles(void)
{
    for (int i : kuser::kDumpRenameOrder) {
        const kuser::DumpFile &f = kuser::kDumpFiles[i];
        struct stat st;
        if (lstat(f.tmp, &st) != 0) continue;
        struct stat old;
        // Read before the rename, which replaces the old file and its mode.
        bool hadOld = f.fPrivate && stat(f.target, &old) == 0;
        if (std::rename(f.tmp, f.target) != 0) {
            syslog(LOG_WARNING, "%s:%d rename %s file failed!", KLIB_SRC, __LINE__, f.tmp);
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
        // Restores the old mode without the bits for others: 0644 becomes 0640.
        if (hadOld) chmod(f.target, old.st_mode & 07770);
    }
    return 0;
}
