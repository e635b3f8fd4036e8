/*
 * Deletes a folder tree with rm, then calls KESTEARemove on the same path. The result 1 means only
 * that nothing failed: it is also the answer when bit 0 of type is set or the folder state is not
 * 1, and then nothing is deleted.
 */
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/proc.h"
#include "kest/share.h"
#include "share_move_internal.h"

int SHAREIRemoveDir(const char *szPath, int type)
{
    if (szPath == nullptr || type < 0) {
        syslog(LOG_ERR, "%s:%d Bad arguments; type = [%d], szPath = [%s]\n", KLIB_SRC, __LINE__, type,
               szPath != nullptr ? szPath : "(null)");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (type & 0x1) return 1;
    if (!kshmove::PathOk(szPath)) {
        syslog(LOG_ERR, "%s:%d Bad arguments; type = [%d], szPath = [%s]\n", KLIB_SRC, __LINE__, type, szPath);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    if (KESTShareCheckFolderState(szPath) != 1) return 1;
    // rm -Rf stops at no mount: a disk, an image or a remote folder would go too.
    if (KESTFSHasMountPoint(szPath) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    struct stat st;
    // The exit status alone is not enough: the path must also be gone, and only ENOENT proves
    // that. The "--" keeps rm from reading the path as an option.
    if (KLIBCProcExec("/bin/rm", "-Rf", "--", szPath, nullptr) != 0 || lstat(szPath, &st) == 0 || errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    KESTEARemove(szPath, -1, nullptr);
    return 1;
}
