#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/share.h"

int KESTShareSetDestFolder(const char *szPath, int fKeep, int mode)
{
    if (szPath == nullptr || *szPath == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // lstat: a link planted at the folder's name is no existing folder; it is
    // neither kept nor removed, and mkdir then fails on it.
    struct stat st{};
    if (lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (fKeep) return 0;
        // Anything short of a whole removal must not be reused as a new folder.
        if (KLIBCProcExec("/bin/rm", "-Rf", "--", szPath, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", KLIB_SRC, __LINE__, szPath);
            KLIB_ERR(ERR_REMOVE_FAILED);
            return -1;
        }
    }
    if (mkdir(szPath, mode_t(mode)) != 0) {
        int err = errno;
        KLIB_ERR(err == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , reason=%s", KLIB_SRC, __LINE__, szPath, std::strerror(err));
        return -1;
    }
    return 0;
}
