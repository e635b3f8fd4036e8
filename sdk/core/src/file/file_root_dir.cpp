#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/move_aside.h"

namespace kfile {

bool RootDirAccept(const char *szPath, const char *szSrc)
{
    // Held open while checked and changed: the folder cannot be swapped between.
    int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool foreign = fd < 0 && (errno == ELOOP || errno == ENOTDIR);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid != 0) {
        foreign = true;
        ok = false;
    }
    if (ok)
        ok = fchmod(fd, 0755) == 0;
    int err = errno;
    if (fd >= 0)
        close(fd);
    // Left in place it would fail every later call: moved aside, it is absent.
    if (foreign)
        err = MoveAside(szPath, szSrc, "was not a folder of root") ? ENOENT : EACCES;
    errno = err;
    return ok;
}

bool RootDirMake(const char *szPath, const char *szSrc)
{
    for (int round = 0; round < 3; ++round) {
        if (mkdir(szPath, 0755) != 0 && errno != EEXIST)
            return false;
        if (RootDirAccept(szPath, szSrc))
            return true;
        if (errno != ENOENT)
            return false;
    }
    return false;
}

}  // namespace kfile
