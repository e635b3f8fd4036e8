// Helpers shared by the installer's own sources.
#pragma once

#include "kestupdt/progress_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
