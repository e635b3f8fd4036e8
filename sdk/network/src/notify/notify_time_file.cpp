#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/plat_time.h"
#include "kestcore/move_aside.h"
#include "notify_internal.h"

// Ours: a regular file of this user with one link.
static bool TimeFileIsOurs(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

namespace knotify {

TimeFileResult TimeFileOpenLocked(const char *szPath, int *pFd)
{
    int fd = open(szPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && !TimeFileIsOurs(fd)) {
        close(fd);
        fd = -1;
        errno = EEXIST;
    }
    // A link, a folder, a FIFO, another user's file or anything else planted
    // there is moved aside for a fresh file of ours: a local user must not
    // silence the alerts. One planted again at once ends a second try.
    for (int tries = 0; fd < 0 && tries < 2; ++tries) {
        struct stat st{};
        if (lstat(szPath, &st) == 0 && !kfile::MoveAside(szPath, KLIB_SRC, "was not ours")) return kOpenFailed;
        fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return kOpenFailed;
    for (int tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (tries >= 150) {
            close(fd);
            return kLockFailed;
        }
        KPlatUSleep(10000);
    }
    *pFd = fd;
    return kOpened;
}

bool TimeFileWrite(int fd, long t)
{
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld", t);
    return ftruncate(fd, 0) == 0 && pwrite(fd, text, size_t(n), 0) == n && fsync(fd) == 0;
}

} // namespace knotify
