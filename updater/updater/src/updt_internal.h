// Helpers shared by the installer's own sources.
#pragma once

// The locked write of UPDTWriteFileLocked; with blTruncate the file is cut
// after the text, under the same lock.
int UPDTWriteFileLockedEx(const char *szPath, const char *szText, int blWait, bool blTruncate);

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A command shown in a log line: argv joined by blanks.
inline std::string UPDTJoinArgv(const char *const argv[])
{
    std::string cmd;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (i > 0)
            cmd += ' ';
        cmd += argv[i];
    }
    return cmd;
}

// Opens a file of the update (an image, an archive) for reading: no link is
// followed, and anything but a regular file is refused with EINVAL (a FIFO
// would keep its reader waiting for good; the open itself does not wait). The
// descriptor, blocking again, or -1 with errno.
inline int UPDTOpenRegular(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int err = EINVAL;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        return fd;
    else if (S_ISREG(st.st_mode))
        err = errno;
    close(fd);
    errno = err;
    return -1;
}
