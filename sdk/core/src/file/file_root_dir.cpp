#include <cerrno>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/move_aside.h"

namespace {

// Root's folder at a mount point (the boot device mounted there) is used as
// it stands, whatever its mode: it cannot be replaced.
bool RootsMountPoint(const char *szPath, const struct stat &st)
{
    std::string parent(szPath);
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    struct stat up;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && stat(parent.c_str(), &up) == 0 && up.st_dev != st.st_dev;
}

} // namespace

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
    if (geteuid() != 0) {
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
    // Root's folder goes in without the name ever being free: a user
    // planting there as fast as it is freed would otherwise get root's call
    // refused. Tried against them for a couple of seconds.
    const long long deadline = kfile::MonotonicNs() + 2LL * 1000 * 1000 * 1000;
    const std::string priv = std::string(szPath) + ".kest-new";
    const RootDirPublish publish{szPath, priv.c_str(), "/run/kest-rootdir.lock", szSrc,
                                 "was not a folder of root", true, nullptr, nullptr};
    for (int round = 0; round < 3 || kfile::MonotonicNs() < deadline; ++round) {
        // Where the name is free, mkdir takes it in one step: only what a
        // user put there needs the publish. Ours is root's in a folder
        // nobody else may rename in, whatever the umask made of its mode.
        const bool made = mkdir(szPath, 0755) == 0;
        if (!made && errno != EEXIST)
            return false;
        // Held open while checked and changed: the folder cannot be swapped between.
        const int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 &&
            (RootDirTrusted(st) || (made && S_ISDIR(st.st_mode) && st.st_uid == 0) || RootsMountPoint(szPath, st))) {
            const bool ok = fchmod(fd, 0755) == 0;
            err = errno;
            close(fd);
            errno = err;
            return ok;
        }
        if (fd >= 0)
            close(fd);
        if (fd < 0 && err != ENOENT && err != ENOTDIR && err != ELOOP) {
            errno = err;
            return false;
        }
        errno = 0;
        if (!RootDirPublishWithin(publish, deadline)) {
            if (errno == 0)
                errno = EACCES;
            return false;
        }
    }
    errno = EACCES;
    return false;
}

}  // namespace kfile
