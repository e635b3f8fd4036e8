#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kestcore/move_aside.h"
#include "space_internal.h"

int KESTSpaceTmpFolderCreate(void)
{
    // The umask stays the caller's: the mode is set explicitly instead. /tmp
    // is anyone's, so only a root-owned directory is trusted.
    if (!kfile::RootDirMake(SPACE_TMP_FOLDER, KLIB_SRC)) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", KLIB_SRC, __LINE__, SPACE_TMP_FOLDER);
        KLIB_ERR(err == EACCES || err == ENOENT ? ERR_ACCESS_DENIED : ERR_MKDIR_FAILED);
        return -1;
    }
    return 0;
}
