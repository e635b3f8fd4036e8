#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"

// A missing folder made with its mode in the one call, so that no kill can
// leave it with another: an explicit mode is meant exactly, so the umask is
// cleared for the call.
static int MkdirWithMode(const char *szDir, int mode)
{
    if (mode == -1)
        return mkdir(szDir, 0777);
    const mode_t old = umask(0);
    const int r = mkdir(szDir, mode_t(mode) & 07777);
    umask(old);
    return r;
}

// Mode bits mkdir does not take (set-id), then owner, of a folder just made;
// a setgid bit inherited from the parent stays.
static bool MkdirPSetUp(const char *szDir, int mode, bool fOwner, uid_t uid, gid_t gid)
{
    if (mode != -1) {
        struct stat st;
        if (stat(szDir, &st) != 0)
            return false;
        mode_t want = mode_t(mode) & 07777;
        if ((st.st_mode & S_ISGID) != 0)
            want |= S_ISGID;
        if ((st.st_mode & 07777) != want && chmod(szDir, want) != 0)
            return false;
    }
    return !fOwner || chown(szDir, uid, gid) == 0;
}

int KESTFSMkdirP(const char *szPath, const char **ppStop, int fReplace, uid_t uid, gid_t gid, int mode)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(0 != *szPath))
        return -1;
    std::string work;
    try {
        work = szPath;
    } catch (...) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool fOwner = uid != uid_t(-1) || gid != gid_t(-1);
    if (fOwner) {
        if (uid == uid_t(-1))
            uid = geteuid();
        if (gid == gid_t(-1))
            gid = getegid();
    }
    size_t len = work.size();
    size_t pos = 0;
    int ret = 0;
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
        work[end] = '\0';
        const char *prefix = work.c_str();
        struct stat st;
        bool exists = stat(prefix, &st) == 0;
        if (exists && !S_ISDIR(st.st_mode)) {
            if (!fReplace) {
                errno = last ? EEXIST : ENOTDIR;
                KLIB_ERR(last ? ERR_EXISTS : ERR_PATH_NOT_FOUND);
                ret = -1;
            } else if (remove(prefix) != 0) {
                KLIB_ERR(ERR_MKDIR_FAILED);
                ret = -1;
            } else {
                exists = false;
            }
        }
        if (ret == 0 && !exists) {
            if (MkdirWithMode(prefix, mode) != 0 || !MkdirPSetUp(prefix, mode, fOwner, uid, gid)) {
                KLIB_ERR(ERR_MKDIR_FAILED);
                ret = -1;
            }
        }
        if (end < len)
            work[end] = '/';
        if (ret != 0) {
            if (ppStop != nullptr)
                *ppStop = szPath + end;
            return -1;
        }
        pos = end + 1;
    }
    if (ppStop != nullptr)
        *ppStop = szPath + len;
    return 0;
}
