#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "space_internal.h"

namespace kspace {

bool RootDirAccept(const char *szPath)
{
    // Held open while checked and changed: the folder cannot be swapped between.
    int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid != 0) {
        errno = EACCES;
        ok = false;
    }
    if (ok)
        ok = fchmod(fd, 0755) == 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

}  // namespace kspace
