// Working files reached through descriptors: the entry's folder is opened
// once, and @eaDir, an entry's folder and the files in them relative to it,
// never following a link. Users write these folders while root works in them.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ea_io.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"
#include "kestcore/file_lines.h"
#include "kestcore/move_aside.h"
#include "kestcore/random.h"

namespace eaat {

using kfile::Fd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder part of an entry's path ("." or "/" where it has none) and the
// entry's name, one trailing '/' ignored. False with EINVAL when the path
// has no name.
inline bool SplitParent(const char *szPath, std::string *dir, std::string *name)
{
    std::string_view path(szPath);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    *dir = slash == std::string_view::npos ? std::string(".")
           : slash == 0                    ? std::string("/")
                                           : std::string(path.substr(0, slash));
    *name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name->empty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return false;
    }
    return true;
}

// A folder of the caller's path, followed as the path is.
inline int OpenFolder(const std::string &dir)
{
    int fd;
    do {
        fd = open(dir.c_str(), kDirFlags & ~O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder holding an entry (followed: it is the caller's path) and the
// entry's name. False with errno when the path has no name or the folder
// cannot be opened.
inline bool OpenParent(const char *szPath, Fd *parent, std::string *name)
{
    std::string dir;
    if (!SplitParent(szPath, &dir, name)) return false;
    parent->Reset(OpenFolder(dir));
    return parent->get() >= 0;
}

// OpenParent for the upgrade functions: 0 when open; 2 (nothing to convert)
// when the folder is not there; -1 with *err the code to record otherwise.
inline int OpenParentForUpgrade(const char *szPath, Fd *parent, std::string *name, unsigned *err)
{
    if (OpenParent(szPath, parent, name)) return 0;
    if (errno == ENOENT || errno == ENOTDIR) return 2;
    *err = errno == EINVAL ? ERR_BAD_PARAMETERS : ERR_OPEN_FAILED;
    return -1;
}

// A folder below dirFd; a link there fails with ELOOP or ENOTDIR.
inline int OpenDirAt(int dirFd, const char *szName)
{
    int fd;
    do {
        fd = openat(dirFd, szName, kDirFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A regular file below dirFd for reading: not a link, never blocking on a FIFO.
// -1 with errno (EINVAL for something that is no regular file).
inline int OpenRegularAt(int dirFd, const char *szName, struct stat *st)
{
    int fd;
    do {
        fd = openat(dirFd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int e = fstat(fd, st) != 0 ? errno : S_ISREG(st->st_mode) ? 0 : EINVAL;
    if (e != 0) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// True when a name exists below dirFd, whatever it is (links included).
inline bool ExistsAt(int dirFd, const char *szName)
{
    struct stat st;
    return fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The last component of a built path.
inline const char *BaseName(const char *szPath)
{
    const char *slash = std::strrchr(szPath, '/');
    return slash ? slash + 1 : szPath;
}

// Removes an emptied folder below dirFd. 0 also when it is not empty or gone;
// -1 with errno otherwise.
inline int RemoveDirIfEmptyAt(int dirFd, const char *szName)
{
    if (unlinkat(dirFd, szName, AT_REMOVEDIR) == 0) return 0;
    return errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT ? 0 : -1;
}

// Removes the entry name below dirFd: a folder with everything in it, walked
// through descriptors, never following a link (a link is removed itself).
// 0, or -1 with errno of the first failure (the walk goes on).
inline int RemoveTreeAt(int dirFd, const char *szName)
{
    struct stat st;
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT ? 0 : -1;
    int fd = OpenDirAt(dirFd, szName);
    if (fd < 0) return -1;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return -1;
    }
    int rc = 0, firstErr = 0;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (RemoveTreeAt(dirfd(dir), e->d_name) != 0 && rc == 0) {
            rc = -1;
            firstErr = errno;
        }
    }
    closedir(dir);
    if (unlinkat(dirFd, szName, AT_REMOVEDIR) != 0 && rc == 0) {
        rc = -1;
        firstErr = errno;
    }
    errno = firstErr;
    return rc;
}

// The temporary name of a copy for forName: "." + forName (at most 200
// bytes) + "." + 12 hex digits.
inline std::string TempPrefix(std::string_view forName)
{
    return "." + std::string(forName.substr(0, 200)) + ".";
}

// Removes what killed copies for forName left below dirFd: temporaries of
// this user, regular files, whose lock nobody holds (a running copy holds
// its own until it renames or removes it).
inline void SweepTempsAt(int dirFd, std::string_view forName)
{
    const std::string prefix = TempPrefix(forName);
    int fd = openat(dirFd, ".", kDirFlags);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(dir)) {
        std::string_view n(e->d_name);
        if (n.size() != prefix.size() + 12 || n.substr(0, prefix.size()) != prefix ||
            n.substr(prefix.size()).find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        int t = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (t < 0) continue;
        Fd held(t);
        struct stat st, now;
        if (fstat(t, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || flock(t, LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file at that name: then nobody can lock it after us.
        if (fstatat(dirFd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            unlinkat(dirFd, e->d_name, 0);
    }
    closedir(dir);
}

// A new file below dirFd under a name of its own, for a copy that is renamed
// into place: -1 with errno, else the descriptor and *name. The file is
// locked (flock) while the descriptor is open, so SweepTempsAt leaves it;
// one a killed copy left is removed first.
inline int CreateTempAt(int dirFd, std::string_view forName, std::string *name, int access = O_WRONLY)
{
    SweepTempsAt(dirFd, forName);
    // Below a share: a name another user could tell in advance could be
    // taken first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string rnd = kfile::RandomHex(12);
        if (rnd.empty()) return -1;
        *name = TempPrefix(forName) + rnd;
        int fd = openat(dirFd, name->c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        // Without locks (a file system that has none) the sweep leaves it too.
        if (flock(fd, LOCK_EX) != 0) return fd;
        struct stat st, now;
        // A sweep that opened it before our lock may have removed it: a new one.
        if (fstat(fd, &st) == 0 && fstatat(dirFd, name->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == st.st_ino && now.st_dev == st.st_dev)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Puts the temporary file tmp at szTo below dir. A link at szTo is left alone
// (ELOOP): the no-replace rename finds a taken name without a lookup first.
// 0, or -1 with errno.
inline int PublishAt(int dir, const char *szTmp, const char *szTo)
{
    if (renameat2(dir, szTmp, dir, szTo, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    struct stat st;
    if (fstatat(dir, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return renameat(dir, szTmp, dir, szTo);
}

// Copies an open regular file (st its status) to toName below toDir with the
// given mode: written under a temporary name, then renamed onto toName, so a
// failed copy leaves what was there. A link at toName is left alone (ELOOP).
// 0, or -1 with errno.
inline int CopyOpenFileAt(int src, const struct stat &st, int toDir, const char *szTo, mode_t mode)
{
    std::string tmp;
    Fd dst(CreateTempAt(toDir, szTo, &tmp));
    if (dst.get() < 0) return -1;
    static thread_local char s_buf[65536];
    bool ok = true;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(src, s_buf, sizeof s_buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!eaio::WriteFull(dst.get(), s_buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        total += static_cast<uint64_t>(n);
        // A regular file reads short only at its end: no read to hear so.
        if (size_t(n) < sizeof s_buf && total >= uint64_t(st.st_size)) break;
    }
    ok = ok && fchmod(dst.get(), mode) == 0;
    int err = errno;
    if (ok && close(dst.release()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && PublishAt(toDir, tmp.c_str(), szTo) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(toDir, tmp.c_str(), 0);
        errno = err;
        return -1;
    }
    return 0;
}

// Copies a regular file (never a link) to toName below toDir with the given
// mode, as CopyOpenFileAt. 0, or -1 with errno (ENOENT: no source).
inline int CopyFileAt(int fromDir, const char *szFrom, int toDir, const char *szTo, mode_t mode)
{
    struct stat st;
    Fd src(OpenRegularAt(fromDir, szFrom, &st));
    if (src.get() < 0) return -1;
    return CopyOpenFileAt(src.get(), st, toDir, szTo, mode);
}

// Moves a regular file: a rename, or across file systems a copy and then the
// unlink of the source. The source goes only once the copy is in place.
// 0; -1 with errno when nothing moved; 1 when the copy is in place but the
// source could not be removed.
inline int MoveFileAt(int fromDir, const char *szFrom, int toDir, const char *szTo, mode_t mode)
{
    struct stat st;
    if (fstatat(toDir, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (fstatat(fromDir, szFrom, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (renameat(fromDir, szFrom, toDir, szTo) == 0) {
        int fd = openat(toDir, szTo, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fchmod(fd, mode);
            close(fd);
        }
        return 0;
    }
    if (errno != EXDEV) return -1;
    if (CopyFileAt(fromDir, szFrom, toDir, szTo, mode) != 0) return -1;
    return unlinkat(fromDir, szFrom, 0) == 0 || errno == ENOENT ? 0 : 1;
}

// Sets the SMB archive attribute of the entry szName below dirFd (AT_FDCWD:
// a path), opened read-only: never through a link, never stuck on a FIFO.
// The request's result, -1 when the entry cannot be opened.
inline int ArchiveBitSetAt(int dirFd, const char *szName)
{
    int fd;
    do {
        fd = openat(dirFd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int rc = KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE);
    close(fd);
    return rc;
}

// KESTEACopy for a caller that holds the folders of both paths open (-1 for
// one it does not): they are used instead of opening the paths' folders again.
// archived: the caller set the destination's archive bit already; srcBare:
// the source's folder holds no working files (its listing showed none).
int CopyAt(const char *szSrc, const char *szDst, int move, int withFolder, int srcFsType, int dstFsType,
           int toFindex, int toMediaIndex, int srcFolderFd, int dstFolderFd, bool archived = false,
           bool srcBare = false);

// eaRemoveForm, with the file form optionally keeping the resource fork
// (defined beside eaRemoveForm).
int RemoveForm(int fileForm, const char *szPath, bool keepResource);

// KESTEARemove, with the file form optionally keeping the resource fork
// (defined beside KESTEARemove).
int RemoveWorkingFiles(const char *szPath, int fsType, const KESTEANOTIFY *pNotify, bool keepResource);

} // namespace eaat
