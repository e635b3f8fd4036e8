#include "kestcore/move_aside.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/random.h"

namespace {

bool Same(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name szFrom's folder gives the old name while it is removed: fixed, so
// that a rerun after a kill finds it (a long name cut to fit).
std::string ParkedName(const char *szFrom)
{
    const std::string from(szFrom);
    const size_t slash = from.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return from.substr(0, base) + "." + from.substr(base, 200) + kfile::kParkedSuffix;
}

// The old name of a file linked to its new name (moved) is removed. It is
// first renamed to a parked name and then unlinked only when it still is the
// file moved: a save of someone else's ("write a temporary, rename over")
// that took the old name meanwhile goes back to it, never lost.
int RemoveOldName(int fromDir, const char *szFrom, int toDir, const char *szTo, const struct stat &moved)
{
    std::string parked = ParkedName(szFrom);
    struct stat st;
    // What holds the parked name and is not the file moved is left alone: a
    // name nobody can guess instead.
    if (fstatat(fromDir, parked.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !Same(st, moved)) {
        const std::string r = kfile::RandomHex(16);
        if (r.empty()) return -1;
        parked += "." + r;
    }
    if (renameat(fromDir, szFrom, fromDir, parked.c_str()) != 0) return errno == ENOENT ? 0 : -1;
    struct stat to;
    if (fstatat(fromDir, parked.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    const bool ours = Same(st, moved);
    if (ours && fstatat(toDir, szTo, &to, AT_SYMLINK_NOFOLLOW) == 0 && Same(to, moved))
        return unlinkat(fromDir, parked.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
    // Someone's save goes back to the old name, never over a still newer
    // one. The file moved goes back too when it is no longer at the new name
    // (both names were one entry): then nothing was moved.
    if (linkat(fromDir, parked.c_str(), fromDir, szFrom, 0) == 0 || !ours) unlinkat(fromDir, parked.c_str(), 0);
    if (!ours) return 0;
    errno = EEXIST;
    return -1;
}

// A move killed after its link and before its unlink left both names to one
// file: it is finished. True when szTo is szFrom's file.
bool SameFileAtBoth(int fromDir, const char *szFrom, int toDir, const char *szTo, struct stat *pFrom)
{
    struct stat to;
    return fstatat(fromDir, szFrom, pFrom, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(pFrom->st_mode) && pFrom->st_nlink > 1 &&
           fstatat(toDir, szTo, &to, AT_SYMLINK_NOFOLLOW) == 0 && Same(*pFrom, to);
}

// A move killed between renaming its old name to the parked name and
// unlinking that left a second name to the file moved: removed. True when
// szFrom is absent because a move of it to szTo was finished.
bool FinishParked(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    const std::string parked = ParkedName(szFrom);
    struct stat p, to;
    if (fstatat(fromDir, parked.c_str(), &p, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(toDir, szTo, &to, AT_SYMLINK_NOFOLLOW) != 0 || !Same(p, to) || S_ISDIR(p.st_mode))
        return false;
    return unlinkat(fromDir, parked.c_str(), 0) == 0;
}

// A folder of this process's user with the mode the folder fallback gives
// its placeholder: the one a move killed before its rename left. The rename
// replaces it only while it is empty.
bool OwnPlaceholder(int dirFd, const char *szName)
{
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// The rename over a placeholder of ours; one made just now goes again when
// the rename fails. A placeholder someone filled meanwhile is a taken name.
int RenameOver(int fromDir, const char *szFrom, int toDir, const char *szTo, bool made)
{
    if (renameat(fromDir, szFrom, toDir, szTo) == 0) return 0;
    const int e = errno == ENOTEMPTY ? EEXIST : errno;
    if (made) {
        struct stat st;
        const bool dir = fstatat(toDir, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        unlinkat(toDir, szTo, dir ? AT_REMOVEDIR : 0);
    }
    errno = e;
    return -1;
}

bool IsFolder(int dirFd, const char *szName)
{
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

namespace kfile {

int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    return RenameNoReplaceAt(fromDir, szFrom, toDir, szTo, nullptr, nullptr);
}

int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo, void (*pfnBeforeLink)(void *),
                      void *ctx)
{
    struct stat st;
    if (renameat2(fromDir, szFrom, toDir, szTo, RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    // What a move killed inside the fallback below left is finished, on
    // every kernel.
    if (e == EEXIST && SameFileAtBoth(fromDir, szFrom, toDir, szTo, &st))
        return RemoveOldName(fromDir, szFrom, toDir, szTo, st);
    if (e == EEXIST && IsFolder(fromDir, szFrom) && OwnPlaceholder(toDir, szTo))
        return RenameOver(fromDir, szFrom, toDir, szTo, false);
    if (e == ENOENT && FinishParked(fromDir, szFrom, toDir, szTo)) return 0;
    errno = e;
    // Kernels before 3.15 lack the call, some file systems the flag.
    if (e != ENOSYS && e != EINVAL && e != EOPNOTSUPP) return -1;
    if (fstatat(fromDir, szFrom, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int f = errno;
        if (f == ENOENT && FinishParked(fromDir, szFrom, toDir, szTo)) return 0;
        errno = f;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A hard link never replaces: the file gets the new name beside the old.
        if (pfnBeforeLink != nullptr) pfnBeforeLink(ctx);
        if (linkat(fromDir, szFrom, toDir, szTo, 0) == 0) return RemoveOldName(fromDir, szFrom, toDir, szTo, st);
        if (errno == EEXIST) {
            if (SameFileAtBoth(fromDir, szFrom, toDir, szTo, &st))
                return RemoveOldName(fromDir, szFrom, toDir, szTo, st);
            errno = EEXIST;
            return -1;
        }
        if (errno != EPERM && errno != EOPNOTSUPP) return -1;
        // No hard links here (FAT): an empty file of ours made exclusively
        // holds the new name, and the rename replaces only that.
        const int fd = openat(toDir, szTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        close(fd);
        return RenameOver(fromDir, szFrom, toDir, szTo, true);
    }
    // A folder: the new name is taken by an empty folder of our own (mode
    // 0700, so nobody else fills it), which the rename then replaces.
    if (mkdirat(toDir, szTo, 0700) == 0) return RenameOver(fromDir, szFrom, toDir, szTo, true);
    if (errno != EEXIST) return -1;
    if (OwnPlaceholder(toDir, szTo)) return RenameOver(fromDir, szFrom, toDir, szTo, false);
    errno = EEXIST;
    return -1;
}

} // namespace kfile
