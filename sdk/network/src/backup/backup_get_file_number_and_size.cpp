#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/backup.h"

// Counts the folder open at dfd (closed here), path being its name for the
// logs and the check function. Every entry is looked at relative to dfd and
// sub-folders are opened without following a link, so a folder swapped for a
// link mid-walk is refused, never walked.
static int CountTree(int dfd, const std::string &path, uint64_t *pFiles, uint64_t *pBytes,
                     KESTBKPCOUNTCHECK pfnCheck)
{
    if (pfnCheck != nullptr && pfnCheck(path.c_str(), pFiles, pBytes) != 0) {
        close(dfd);
        return -1;
    }
    DIR *dir = fdopendir(dfd);
    if (dir == nullptr) {
        close(dfd);
        BkpSyslog(0, 0, "%s:%d Open dir failed. [%s]", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    int ret = 0;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = path + "/" + e->d_name;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            BkpSyslog(0, 0, "%s:%d stat failed, %s .", KLIB_SRC, __LINE__, child.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) BkpSyslog(0, 0, "%s:%d Open dir failed. [%s]", KLIB_SRC, __LINE__, child.c_str());
            if (sub < 0 || CountTree(sub, child, pFiles, pBytes, pfnCheck) != 0) {
                BkpSyslog(0, 0, "%s:%d KESTBkpGetFileNumberAndSize() failed, %s.", KLIB_SRC, __LINE__,
                          child.c_str());
                ret = -1;
                break;
            }
        } else if (S_ISREG(st.st_mode)) {
            *pFiles += 1;
            *pBytes += uint64_t(st.st_size);
        }
    }
    closedir(dir);
    return ret;
}

int KESTBkpGetFileNumberAndSize(const char *szDir, uint64_t *pFiles, uint64_t *pBytes, KESTBKPCOUNTCHECK pfnCheck)
{
    if (szDir == nullptr || pFiles == nullptr || pBytes == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    // The folder given may itself be a link (a share's path can be one).
    int dfd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        if (pfnCheck != nullptr && pfnCheck(szDir, pFiles, pBytes) != 0) return -1;
        BkpSyslog(0, 0, "%s:%d Open dir failed. [%s]", KLIB_SRC, __LINE__, szDir);
        return -1;
    }
    return CountTree(dfd, szDir, pFiles, pBytes, pfnCheck);
}
