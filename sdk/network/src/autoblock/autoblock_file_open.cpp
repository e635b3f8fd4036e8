/*
 * Opens a file and takes a flock on it, with up to 30 tries and a KPlatSleep(1) after each failed
 * one. The caller gets a locked descriptor and hands it to KESTAutoBlockFileClose when done.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "autoblock_internal.h"
#include "kest/err.h"
#include "kest/plat_time.h"

namespace kautoblock {

int OpenLocked(const char *szPath, int flags, int lockOp, mode_t mode)
{
    int err = 0;
    for (int tries = 0; tries < 30; ++tries) {
        // The umask is left alone: a file made here gets exactly `mode`.
        int fd = open(szPath, (flags & ~O_CREAT) | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if ((flags & O_CREAT) == 0) {
                KLIB_ERR(ERR_NOT_EXIST);
                return -1;
            }
            // O_EXCL makes this fail when another process has just created the file; the next try
            // then opens that one and leaves its mode alone.
            fd = open(szPath, flags | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0 && fchmod(fd, mode) != 0) {
                err = errno;
                close(fd);
                unlink(szPath);
                fd = -1;
                errno = err;
            }
        }
        if (fd >= 0) {
            if (flock(fd, lockOp) == 0) return fd;
            err = errno;
            // Closed before the next try, which opens the path afresh and so finds a file renamed
            // into place meanwhile.
            close(fd);
            errno = err;
        }
        err = errno;
        KPlatSleep(1);
    }
    errno = err;
    syslog(LOG_ERR, "%s:%d Open and lock [%s] failed exceeds try count for %d(%m)", KLIB_SRC, __LINE__, szPath, 30);
    KLIB_ERR(ERR_LOCK_FAILED);
    return -1;
}

} // namespace kautoblock

int KESTAutoBlockFileOpen(const char *szPath, int flags, int lockOp)
{
    if (szPath == nullptr || flags < 0 || lockOp < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return kautoblock::OpenLocked(szPath, flags, lockOp, 0644);
}
