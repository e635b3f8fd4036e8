#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/plat_time.h"
#include "kestcore/move_aside.h"
#include "kestcore/tmp_dir.h"
#include "notify_internal.h"

// Ours: a regular file of this user with one link.
static bool TimeFileIsOurs(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

// The fresh file when a user keeps planting at the name faster than the
// moves aside: made in a private folder of root's (0700), locked, then
// renamed over whatever stands at the name (a file, link or FIFO of a user);
// where even that fails (a folder there), the check goes on with the file by
// its descriptor alone. A plant can no longer refuse an alert.
static int FreshLocked(const char *szPath)
{
    kfile::PrivateTmpDir dir;
    if (dir.Make("/tmp/kest-smstime") != 0) return -1;
    const std::string tmp = dir.Path() + "/time";
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    if (rename(tmp.c_str(), szPath) != 0)
        syslog(LOG_WARNING, "%s:%d %s was taken: this check's time is kept by descriptor only (%m)", KLIB_SRC,
               __LINE__, szPath);
    return fd;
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
    if (fd < 0) {
        fd = FreshLocked(szPath);
        if (fd < 0) return kOpenFailed;
        *pFd = fd;
        return kOpened;
    }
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
