#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"
#include "space_internal.h"

int KESTSpaceTmpFolderCreate(void)
{
    // The umask stays the caller's: the mode is set explicitly instead.
    if (mkdir(SPACE_TMP_FOLDER, 0755) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", KLIB_SRC, __LINE__, SPACE_TMP_FOLDER);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    // Also for a folder just made: /tmp is anyone's, so only a root-owned
    // directory is trusted.
    if (!kspace::RootDirAccept(SPACE_TMP_FOLDER)) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", KLIB_SRC, __LINE__, SPACE_TMP_FOLDER);
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    return 0;
}
