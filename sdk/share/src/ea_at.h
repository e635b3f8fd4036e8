// Working files reached through descriptors: the entry's folder is opened
// once, and @eaDir, an entry's folder and the files in them relative to it,
// never following a link. Users write these folders while root works in them.
#pragma once
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kestcore/file_lines.h"

namespace eaat {

using kfile::Fd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder holding an entry (followed: it is the caller's path) and the
// entry's name. False with errno when the path has no name or the folder
// cannot be opened.
inline bool OpenParent(const char *szPath, Fd *parent, std::string *name)
{
    std::string_view path(szPath);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string(".")
                      : slash == 0                    ? std::string("/")
                                                      : std::string(path.substr(0, slash));
    *name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name->empty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return false;
    }
    int fd;
    do {
        fd = open(dir.c_str(), kDirFlags & ~O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    parent->Reset(fd);
    return fd >= 0;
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

// Renames without ever replacing: EEXIST when the new name is taken. Where
// the file system refuses the flag, a hard link (which never replaces), else
// a rename after a check (file systems without hard links).
inline int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    if (renameat2(fromDir, szFrom, toDir, szTo, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    if (linkat(fromDir, szFrom, toDir, szTo, 0) == 0) {
        unlinkat(fromDir, szFrom, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    if (ExistsAt(toDir, szTo)) {
        errno = EEXIST;
        return -1;
    }
    return errno == ENOENT ? renameat(fromDir, szFrom, toDir, szTo) : -1;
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

} // namespace eaat
