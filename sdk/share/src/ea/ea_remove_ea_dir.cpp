/*
 * Removes the folder that holds szPath, provided it is empty or holds nothing but a regular file
 * named ".cover". The last component of szPath only serves to find that folder and need not exist.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

int EARemoveEADir(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr || slash - szPath >= 4096) return -1;
    const std::string dirPath(szPath, static_cast<size_t>(slash - szPath));
    const std::string dirName = dirPath.empty() ? "/" : dirPath;
    // The folder itself is not followed: a link there is no working folder.
    int fd = open(dirName.c_str(), eaat::kDirFlags);
    if (fd < 0) {
        // A missing folder also gives -1, but is not worth a log line.
        if (errno != ENOENT)
            syslog(LOG_ERR, "%s:%d(%s) failed to opendir %s, reason=%s.\n", KLIB_SRC, __LINE__, "EARemoveEADir",
                   dirName.c_str(), strerror(errno));
        return -1;
    }
    // From here the stream owns fd, and closedir closes it; only a failed fdopendir leaves it to
    // be closed by hand.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return -1;
    }
    bool onlyCover = true;
    while (const char *name = eaNextDirEntry(dir)) {
        struct stat st;
        if (std::strcmp(name, ".cover") != 0 || fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            onlyCover = false;
            break;
        }
    }
    // In an empty folder this fails harmlessly. If something else was found, the cover stays too.
    if (onlyCover) unlinkat(dirfd(dir), ".cover", 0);
    closedir(dir);
    return onlyCover && rmdir(dirName.c_str()) == 0 ? 0 : -1;
}
