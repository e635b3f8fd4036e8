#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/volume.h"
#include "kestcore/file_lines.h"

// A missing folder made with its mode in the one call, so that no kill can
// leave it with another: an explicit mode is meant exactly, so the umask is
// cleared for the call.
static int MkdirWithMode(int dirFd, const char *szName, int mode)
{
    if (mode == -1)
        return mkdirat(dirFd, szName, 0777);
    const mode_t old = umask(0);
    const int r = mkdirat(dirFd, szName, mode_t(mode) & 07777);
    umask(old);
    return r;
}

// Mode bits mkdir does not take (set-id), then owner, of a folder just made,
// through its descriptor; a setgid bit inherited from the parent stays.
static bool MkdirPSetUp(int fd, int mode, bool fOwner, uid_t uid, gid_t gid)
{
    if (mode != -1) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return false;
        mode_t want = mode_t(mode) & 07777;
        if ((st.st_mode & S_ISGID) != 0)
            want |= S_ISGID;
        if ((st.st_mode & 07777) != want && fchmod(fd, want) != 0)
            return false;
    }
    return !fOwner || fchown(fd, uid, gid) == 0;
}

// Below a volume's root the folders are the users' (a disk may come
// prepared): a link there is never walked through, wherever it points.
static bool LinksRefusedBelow(const std::string &first)
{
    if (first.compare(0, 7, "/volume") != 0)
        return false;
    KESTVOLPATH vp{};
    return KESTVolumePathParse(first.c_str(), &vp) == 1;
}

static int OpenDir(int dirFd, const char *szName, bool follow)
{
    int fd;
    do {
        fd = openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

static int MkdirPWalk(const char *szPath, const char **ppStop, int fReplace, uid_t uid, gid_t gid, int mode)
{
    std::string work = szPath;
    bool fOwner = uid != uid_t(-1) || gid != gid_t(-1);
    if (fOwner) {
        if (uid == uid_t(-1))
            uid = geteuid();
        if (gid == gid_t(-1))
            gid = getegid();
    }
    // Each component is opened from the folder before it, so what was
    // checked is what is walked, even while users change the disk.
    kfile::Fd dir(OpenDir(AT_FDCWD, work[0] == '/' ? "/" : ".", true));
    if (dir.get() < 0) {
        KLIB_ERR(ERR_MKDIR_FAILED);
        if (ppStop != nullptr)
            *ppStop = szPath;
        return -1;
    }
    size_t len = work.size();
    size_t pos = 0;
    int depth = 0;
    bool noLinks = false;
    std::string first;
    while (pos < len) {
        if (work[pos] == '/') {
            ++pos; // the leading '/' and doubled ones
            continue;
        }
        size_t end = work.find('/', pos);
        if (end == std::string::npos)
            end = len;
        // Only slashes after it: a trailing '/' ends the walk like the end.
        bool last = work.find_first_not_of('/', end) == std::string::npos;
        const std::string name = work.substr(pos, end - pos);
        if (++depth == 1 && work[0] == '/')
            first = "/" + name;
        else if (depth == 2)
            noLinks = LinksRefusedBelow(first);
        int ret = 0;
        kfile::Fd next(OpenDir(dir.get(), name.c_str(), !noLinks));
        if (next.get() < 0) {
            struct stat st;
            const bool exists = fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            bool made = false;
            if (exists && S_ISLNK(st.st_mode) && noLinks) {
                syslog(LOG_ERR, "%s:%d %s: link not followed", KLIB_SRC, __LINE__,
                       std::string(szPath, end).c_str());
                errno = ELOOP;
                KLIB_ERR(ERR_BAD_PATH);
                ret = -1;
            } else if (exists && S_ISDIR(st.st_mode)) {
                KLIB_ERR(ERR_MKDIR_FAILED); // a folder we cannot open
                ret = -1;
            } else if (exists && fstatat(dir.get(), name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
                // Something else than a folder (a link to one, outside a volume,
                // was opened above; a dangling link fails as mkdir below does).
                if (!fReplace) {
                    errno = last ? EEXIST : ENOTDIR;
                    KLIB_ERR(last ? ERR_EXISTS : ERR_PATH_NOT_FOUND);
                    ret = -1;
                } else if (unlinkat(dir.get(), name.c_str(), 0) != 0) {
                    KLIB_ERR(ERR_MKDIR_FAILED);
                    ret = -1;
                }
            }
            if (ret == 0) {
                if (MkdirWithMode(dir.get(), name.c_str(), mode) != 0) {
                    KLIB_ERR(ERR_MKDIR_FAILED);
                    ret = -1;
                } else {
                    made = true;
                    next.Reset(OpenDir(dir.get(), name.c_str(), false));
                }
            }
            if (made && (next.get() < 0 || !MkdirPSetUp(next.get(), mode, fOwner, uid, gid))) {
                KLIB_ERR(ERR_MKDIR_FAILED);
                ret = -1;
            }
        }
        if (ret != 0) {
            if (ppStop != nullptr)
                *ppStop = szPath + end;
            return -1;
        }
        dir.Reset(next.release());
        pos = end + 1;
    }
    if (ppStop != nullptr)
        *ppStop = szPath + len;
    return 0;
}

int KESTFSMkdirP(const char *szPath, const char **ppStop, int fReplace, uid_t uid, gid_t gid, int mode)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(0 != *szPath))
        return -1;
    try {
        return MkdirPWalk(szPath, ppStop, fReplace, uid, gid, mode);
    } catch (...) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
