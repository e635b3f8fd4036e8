/*
 * Deletes a folder with all it holds, or a single file or link. KESTBkpRemoveTree opens the top
 * folder and EmptyTree walks down from that descriptor, emptying each sub-folder before removing
 * it; the top folder itself goes last, by path. The first failure ends the whole walk, so a failed
 * call can leave the tree partly removed.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/backup.h"

// Empties the folder open at dfd (closed here); path names it in the logs.
// Everything is removed relative to its parent's descriptor and sub-folders
// are opened without following a link: a folder swapped for a link mid-walk
// is refused, and what the link points to is never touched.
static int EmptyTree(int dfd, const std::string &path)
{
    // On success the stream owns dfd and closedir closes it; on failure dfd is still ours and must
    // be closed by hand.
    DIR *dir = fdopendir(dfd);
    if (dir == nullptr) {
        close(dfd);
        BkpSyslog(0, 0, "%s:%d opendir %s failed.", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    int ret = 0;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        int pfd = dirfd(dir);
        struct stat st;
        // A link to a folder is seen as a link here, so it goes to the plain unlink below and is
        // not entered.
        if (fstatat(pfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            BkpSyslog(0, 0, "%s:%d stat %s failed.", KLIB_SRC, __LINE__, (path + "/" + e->d_name).c_str());
            ret = -1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            std::string child = path + "/" + e->d_name;
            int sub = openat(pfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                BkpSyslog(0, 0, "%s:%d opendir %s failed.", KLIB_SRC, __LINE__, child.c_str());
                ret = -1;
                break;
            }
            // The call closes sub whether it succeeds or fails, so it must not be closed again
            // here.
            if (EmptyTree(sub, child) != 0) {
                ret = -1;
                break;
            }
            // AT_REMOVEDIR works only on an empty folder, hence the recursion before it.
            if (unlinkat(pfd, e->d_name, AT_REMOVEDIR) != 0) {
                BkpSyslog(0, 0, "%s:%d Remove %s failed.", KLIB_SRC, __LINE__, child.c_str());
                ret = -1;
                break;
            }
        } else if (unlinkat(pfd, e->d_name, 0) != 0) {
            BkpSyslog(0, 0, "%s:%d unlink %s failed.", KLIB_SRC, __LINE__, (path + "/" + e->d_name).c_str());
            ret = -1;
            break;
        }
    }
    closedir(dir);
    return ret;
}

int KESTBkpRemoveTree(const char *szPath)
{
    if (szPath == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    struct stat st;
    // A path that is not there counts as removed.
    if (lstat(szPath, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) {
        unlink(szPath);
        return 0;
    }
    // O_NOFOLLOW covers the gap since lstat: if a link has taken the folder's place, the open
    // fails.
    int dfd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        BkpSyslog(0, 0, "%s:%d opendir %s failed.", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    if (EmptyTree(dfd, szPath) != 0) return -1;
    if (rmdir(szPath) != 0) {
        BkpSyslog(0, 0, "%s:%d Remove %s failed.", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    return 0;
}
