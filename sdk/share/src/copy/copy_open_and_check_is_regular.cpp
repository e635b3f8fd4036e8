/*
 * Opens a file and returns its descriptor only if it is a regular file, with its stat data left in
 * pSt. The type is read from the open descriptor, so it belongs to the very file the caller gets.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "copy_file_known.h"
#include "kest/copy.h"
#include "kest/err.h"

int KESTCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat *pSt)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != pSt)) {
        return -1;
    }
    return kcopy::OpenRegularAt(AT_FDCWD, szPath, szPath, flags, mode, pSt);
}

int kcopy::OpenRegularAt(int dirFd, const char *szName, const char *szShown, int flags, mode_t mode,
                         struct stat *pSt)
{
    const char *szPath = szShown;
    int fd;
    do {
        fd = openat(dirFd, szName, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        KLIB_ERR(ERR_OPEN_FAILED);
        // Put back so that the caller sees why the open failed.
        errno = e;
        return -1;
    }
    if (fstat(fd, pSt) != 0) {
        syslog(LOG_ERR, "%s:%d stat src: [%s] [(%d)%m]", KLIB_SRC, __LINE__, szPath, errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(pSt->st_mode)) {
        // Closed before errno is set, as close may change it.
        close(fd);
        errno = S_ISDIR(pSt->st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}
