/*
 * Saves a dated copy of the space map in the history folder, then thins the folder to its newest
 * copies. The copy is committed only if its stream shows no error. Pruning runs even when the copy
 * failed, and its own failures do not change the result.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kestcore/file_rewrite.h"
#include "space_internal.h"

namespace {

// Deletes all but the newest copies (by name); failures only log.
void HistoryPrune()
{
    // O_NOFOLLOW refuses a folder that is a symbolic link, and the later steps work through this
    // descriptor instead of resolving the path again.
    int dfd = open(SPACE_HISTORY_FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (dir == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to opendir '%s', errno=%m", KLIB_SRC, __LINE__, SPACE_HISTORY_FOLDER);
        // After a successful fdopendir the stream owns dfd and closedir closes it; only here is it
        // still ours.
        if (dfd >= 0)
            close(dfd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir)) {
        // The bare 13-letter prefix without a stamp is not taken as a copy.
        if (strlen(e->d_name) <= 13 || strncmp(e->d_name, "space_history", 13) != 0)
            continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    // Stamps run from year down to second, so name order is age order.
    std::sort(names.begin(), names.end());
    // If the keep count were 10, 12 names would lose the first two. Adding to i, not subtracting
    // from size(), avoids wrapping below zero when there are few names.
    for (size_t i = 0; i + SPACE_HISTORY_KEEP < names.size(); ++i)
        if (unlinkat(dfd, names[i].c_str(), 0) != 0)
            syslog(LOG_ERR, "%s:%d Failed to remove '%s/%s', errno=%m", KLIB_SRC, __LINE__, SPACE_HISTORY_FOLDER,
                   names[i].c_str());
    closedir(dir);
}

}  // namespace

int SpaceHistoryArchive(SPACE_INFO *pList)
{
    int result = 0;
    // The umask stays the caller's: the folder's and the copy's modes are given.
    if (mkdir(SPACE_HISTORY_FOLDER, 0700) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", KLIB_SRC, __LINE__, SPACE_HISTORY_FOLDER);
        KLIB_ERR(ERR_MKDIR_FAILED);
        result = -1;
    } else {
        time_t now = KPlatTime();
        struct tm tmNow = {};
        char stamp[32] = "";
        localtime_r(&now, &tmNow);
        strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tmNow);
        char name[256];
        snprintf(name, sizeof name, SPACE_HISTORY_FOLDER "/space_history_%s.xml", stamp);
        kfile::FileRewrite rw;
        uint32_t e = rw.BeginReplace(name, 0644);
        if (e != 0) {
            syslog(LOG_ERR, "%s:%d Failed to fopen %s, errno=%m", KLIB_SRC, __LINE__, name);
        } else {
            SPACE_MAP_CONTEXT ctx = {rw.Out(), SPACE_MAP_LEVEL_HISTORY};
            SpaceMapFileWrite(&ctx, pList);
            e = ferror(rw.Out()) ? ERR_WRITE_FAILED : rw.Commit();
            if (e != 0) {
                rw.Abort();
                syslog(LOG_ERR, "%s:%d Failed to rename '%s' to '%s', errno=%m", KLIB_SRC, __LINE__, name, name);
            }
        }
        if (e != 0) {
            KLIB_ERR(e);
            result = -1;
        }
    }
    HistoryPrune();
    return result;
}
