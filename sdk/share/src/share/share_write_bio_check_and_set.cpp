/*
 * Writes 0 to the md writebio attribute of the RAID 5 and RAID 6 arrays under the volume that
 * holds a share path. The path is first cut to its volume, the volume then selects a space, and
 * the RAID list of that space is walked.
 */
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/raid.h"
#include "kest/share.h"
#include "kest/space.h"

int ShareWriteBioCheckAndSet(const char *szPath)
{
    char vol[4095];
    if (KESTShareVolPathGet(szPath, vol, sizeof vol) != 0) {
        syslog(LOG_ERR, "%s:%d can't get volume path of share:[%s] ", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.path = vol;
    SPACE_INFO *spaces = nullptr;
    // Finding no space is a failure too, not an empty success.
    if (KESTSpaceInfoEnum(&filter, &spaces) <= 0 || spaces == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get space info of path[%s]", KLIB_SRC, __LINE__, vol);
        KESTSpaceInfoListFree(spaces);
        return -1;
    }
    // A failed array sets this to -1 but does not end the loop, so the remaining arrays are still
    // written.
    int rc = 0;
    for (const RAID_INFO_LIST *r = spaces->raids; r != nullptr; r = r->next) {
        if (r->pInfo == nullptr || (r->pInfo->level != RAID_LEVEL_RAID5 && r->pInfo->level != RAID_LEVEL_RAID6))
            continue;
        // Written in-process to the existing file only: no shell, never created.
        const std::string file = "/sys/block/md" + std::to_string(r->pInfo->mdNum) + "/md/writebio";
        const int fd = open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        // A short write counts as a failure: both bytes must go out.
        const bool ok = fd >= 0 && write(fd, "0\n", 2) == 2;
        if (fd >= 0 && close(fd) != 0) rc = -1;
        if (!ok) {
            syslog(LOG_ERR, "%s:%d Failed to modify [%s]", KLIB_SRC, __LINE__, file.c_str());
            rc = -1;
        }
    }
    KESTSpaceInfoListFree(spaces);
    return rc;
}
