/*
 * Decides whether a database tree file can be used or has to be rebuilt. A file that is not a
 * regular file owned by root, has extra hard links or carries forbidden mode bits is moved aside.
 * Beyond that, a missing or too small tree asks for a rebuild, and the tree is compared with the
 * state of its source file.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "account_trees.h"
#include "kestcore/bdb_stamp.h"
#include "kestcore/move_aside.h"

int kacct::TreeCheck(const std::string &path, unsigned forbidden)
{
    return OursOrAside(path, forbidden, "%s:%d [%s] is not ours, rebuild db.");
}

// Returns 0 when the file may stay or cannot be examined, 1 when it was moved aside, -1 when the
// move failed. szLog must take a string, an int and a string, in that order.
int kacct::OursOrAside(const std::string &path, unsigned forbidden, const char *szLog)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link fails the regular-file test whatever it
    // points to.
    if (lstat(path.c_str(), &st) != 0) return 0;  // missing: the caller sees it
    // No link at all is a file another process renamed over while it was
    // looked at: its replacement is ours too.
    if (S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink <= 1 && (st.st_mode & forbidden) == 0) return 0;
    syslog(LOG_ERR, szLog, KLIB_SRC, __LINE__, path.c_str());
    if (kfile::MoveAside(path.c_str(), KLIB_SRC, "was not ours")) return 1;
    KLIB_ERR(ERR_RENAME_FAILED);
    return -1;
}

bool kacct::TreeWantsRebuild(const std::string &path, unsigned forbidden)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", KLIB_SRC, __LINE__, path.c_str(),
               strerror(errno));
        return true;
    }
    // Moved aside or impossible to move, the file cannot be used either way.
    if (TreeCheck(path, forbidden) != 0) return true;
    if (st.st_size < 8192) {
        syslog(LOG_ERR, "%s:%d st_size(%s)=%lld, so rebuild db.", KLIB_SRC, __LINE__, path.c_str(),
               (long long)st.st_size);
        return true;
    }
    return false;
}

int kacct::SourceChanged(const char *szFile, KLIBBDB *pTree, bool fOptional)
{
    struct stat st;
    // A null pst stands for an optional source that does not exist; any other stat failure returns
    // -1 before the comparison.
    const struct stat *pst = stat(szFile, &st) == 0 ? &st : nullptr;
    if (pst == nullptr && !(fOptional && errno == ENOENT)) {
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOMEM ? ERR_OUT_OF_MEMORY
                 : errno == ENOENT ? ERR_NO_DEVICE : ERR_STAT_FAILED);
        return -1;
    }
    return kbdb::IsNeedToRebuild(pTree, pst);
}
