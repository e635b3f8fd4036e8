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
#include "kestcore/random.h"
#include "kestcore/tmp_dir.h"
#include "notify_internal.h"

// Ours: a regular file of this user with one link.
static bool TimeFileIsOurs(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

constexpr char kFreshPrefix[] = "/tmp/kest-smstime";

// The fresh file when a user keeps planting at the name faster than the
// moves aside: made in a private folder of root's (0700), locked, then put
// at the name where it is free, else exchanged from a new name beside it
// ("<name>.<hex>", root's in the sticky /tmp) with whatever a user planted
// there, which so goes aside in one step, never replaced and never inside
// our folder; where the kernel cannot exchange, the check goes on with the
// file by its descriptor alone. A plant can no longer refuse an alert.
static int FreshLocked(const char *szPath)
{
    kfile::PrivateTmpDir dir;
    if (dir.Make(kFreshPrefix) != 0) return -1;
    const std::string tmp = dir.Path() + "/time";
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    if (kfile::RenameNoReplaceAt(AT_FDCWD, tmp.c_str(), AT_FDCWD, szPath) == 0) return fd;
    const std::string hex = kfile::RandomHex(8);
    const std::string aside = std::string(szPath) + "." + hex;
    if (!hex.empty() && kfile::RenameNoReplaceAt(AT_FDCWD, tmp.c_str(), AT_FDCWD, aside.c_str()) == 0) {
        if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, szPath, RENAME_EXCHANGE) == 0) {
            syslog(LOG_ERR, "%s:%d %s was not ours, moved aside to %s", KLIB_SRC, __LINE__, szPath, aside.c_str());
            return fd;
        }
        const int err = errno;
        unlink(aside.c_str());
        errno = err;
    }
    syslog(LOG_WARNING, "%s:%d %s was taken: this check's time is kept by descriptor only (%m)", KLIB_SRC, __LINE__,
           szPath);
    return fd;
}

namespace knotify {

TimeFileResult TimeFileOpenLocked(const char *szPath, int *pFd)
{
    // A killed check's fresh file, never put at the name, goes here: its
    // fallback may not run again for long.
    kfile::PrivateTmpDir::RemoveDead(kFreshPrefix);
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
