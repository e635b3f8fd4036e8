#include "kestcore/move_aside.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/random.h"

namespace {

bool Same(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A record or placeholder this user's moves make: another user's file that
// bears such a name (in a folder both may write) is never taken, nor removed.
bool OwnFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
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

// A move of szTo's name to szFrom killed after its park left szTo's parked
// name as a second name of szFrom, and a move back would keep it for good:
// removed first.
void FinishMoveBack(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    const std::string parked = ParkedName(szTo);
    struct stat p, from;
    if (fstatat(toDir, parked.c_str(), &p, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(p.st_mode) && p.st_nlink > 1 &&
        fstatat(fromDir, szFrom, &from, AT_SYMLINK_NOFOLLOW) == 0 && Same(p, from))
        unlinkat(toDir, parked.c_str(), 0);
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

// The record of the fallback for a file system without hard links, beside
// the new name: made before the placeholder and removed after the rename, so
// that a move killed between the two tells its empty placeholder from a file
// someone else made there.
std::string PlaceholderRecord(const char *szTo)
{
    const std::string to(szTo);
    const size_t slash = to.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return to.substr(0, base) + "." + to.substr(base, 200) + kfile::kPlaceholderSuffix;
}

// The record opened and locked (made when missing, when pMade is given:
// *pMade), for as long as the move runs: a record nobody holds is a killed
// move's. -1 with errno (EEXIST: another move holds it now).
int LockRecord(int toDir, const std::string &record, bool *pMade)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = pMade == nullptr
                     ? -1
                     : openat(toDir, record.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (pMade != nullptr) *pMade = fd >= 0;
        if (fd < 0 && (pMade == nullptr || errno == EEXIST))
            fd = openat(toDir, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && pMade != nullptr) continue; // removed meanwhile
            return -1;
        }
        struct stat held{}, named{};
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            errno = EEXIST;
            return -1;
        }
        // Still the record at the name: not one its move removed meanwhile.
        if (fstat(fd, &held) == 0 && OwnFile(held) &&
            fstatat(toDir, record.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && Same(held, named))
            return fd;
        close(fd);
        if (!OwnFile(held)) {
            errno = EEXIST;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool Recorded(int toDir, const char *szTo)
{
    struct stat st;
    return fstatat(toDir, PlaceholderRecord(szTo).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnFile(st);
}

// The folder's entries on disk (the one named by path for AT_FDCWD).
void SyncFolder(int dirFd, const std::string &path)
{
    if (dirFd != AT_FDCWD) {
        fsync(dirFd);
        return;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool EmptyFile(int dirFd, const char *szName)
{
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnFile(st) && st.st_size == 0;
}

// No hard links here (FAT): an empty file made exclusively holds the new
// name, and the rename replaces only that. A placeholder that a move killed
// before its rename left (its record there, held by nobody) is taken as
// ours; a record whose placeholder is gone or filled is a finished move's.
int PlaceholderMove(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    const std::string record = PlaceholderRecord(szTo);
    bool made = false;
    const int lock = LockRecord(toDir, record, &made);
    if (lock < 0) return -1;
    // The record is on disk before the placeholder it speaks for.
    if (made) SyncFolder(toDir, record);
    const int fd = openat(toDir, szTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int rc;
    if (fd >= 0) {
        close(fd);
        rc = RenameOver(fromDir, szFrom, toDir, szTo, true);
    } else if (errno == EEXIST && !made && EmptyFile(toDir, szTo)) {
        // Left by a killed move: replaced, or kept when its source is gone
        // (a move of an empty file killed after its rename looks the same).
        rc = renameat(fromDir, szFrom, toDir, szTo);
    } else {
        rc = -1;
    }
    const int e = errno;
    unlinkat(toDir, record.c_str(), 0);
    close(lock);
    errno = e;
    return rc;
}

// A record nobody holds, left by a move killed after it (the move done) or
// before its placeholder (run again by the kernel's own no-replace rename):
// removed. True when there was one.
bool ForgetRecord(int toDir, const char *szTo)
{
    if (!Recorded(toDir, szTo)) return false;
    const std::string record = PlaceholderRecord(szTo);
    const int lock = LockRecord(toDir, record, nullptr);
    if (lock < 0) return false;
    unlinkat(toDir, record.c_str(), 0);
    close(lock);
    return true;
}

// The source is gone: a move killed after its rename, with its record left,
// is done (what is at the new name stays: a moved empty file looks like a
// placeholder). True then.
bool FinishRecorded(int toDir, const char *szTo)
{
    struct stat st;
    return ForgetRecord(toDir, szTo) && fstatat(toDir, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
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
    FinishMoveBack(fromDir, szFrom, toDir, szTo);
    if (renameat2(fromDir, szFrom, toDir, szTo, RENAME_NOREPLACE) == 0) {
        ForgetRecord(toDir, szTo);
        return 0;
    }
    const int e = errno;
    // What a move killed inside the fallback below left is finished, on
    // every kernel.
    if (e == EEXIST && SameFileAtBoth(fromDir, szFrom, toDir, szTo, &st))
        return RemoveOldName(fromDir, szFrom, toDir, szTo, st);
    if (e == EEXIST && IsFolder(fromDir, szFrom) && OwnPlaceholder(toDir, szTo))
        return RenameOver(fromDir, szFrom, toDir, szTo, false);
    if (e == EEXIST && !IsFolder(fromDir, szFrom) && Recorded(toDir, szTo))
        return PlaceholderMove(fromDir, szFrom, toDir, szTo);
    if (e == ENOENT && FinishParked(fromDir, szFrom, toDir, szTo)) return 0;
    if (e == ENOENT && FinishRecorded(toDir, szTo)) return 0;
    errno = e;
    // Kernels before 3.15 lack the call, some file systems the flag.
    if (e != ENOSYS && e != EINVAL && e != EOPNOTSUPP) return -1;
    if (fstatat(fromDir, szFrom, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int f = errno;
        if (f == ENOENT && FinishParked(fromDir, szFrom, toDir, szTo)) return 0;
        if (f == ENOENT && FinishRecorded(toDir, szTo)) return 0;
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
            // Without hard links the name is checked before the link is refused.
            if (Recorded(toDir, szTo)) return PlaceholderMove(fromDir, szFrom, toDir, szTo);
            errno = EEXIST;
            return -1;
        }
        if (errno != EPERM && errno != EOPNOTSUPP) return -1;
        return PlaceholderMove(fromDir, szFrom, toDir, szTo);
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
