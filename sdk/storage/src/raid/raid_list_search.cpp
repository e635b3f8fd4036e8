/*
 * Walks a list of arrays and returns the first one the filter takes. Criteria left null in the
 * filter are not tested, and a filter with none set takes nothing.
 */
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "raid_internal.h"

// Whether the filter takes this array.
static bool RaidTaken(const RAID_INFO *p, const RAID_FILTER *f)
{
    bool matched = false;
    if (f->szPath != nullptr) {
        if (f->pathKind == RAID_FILTER_PATH_ARRAY && strcmp(f->szPath, p->path) != 0)
            return false;
        // Any member on the same disk is enough, whatever its partition number.
        if (f->pathKind == RAID_FILTER_PATH_DISK && KESTRAIDDiskListSearch(p->pDisks, f->szPath, nullptr) == 1)
            matched = true;
    }
    if (f->pPartition != nullptr) {
        DISK_PATH_INFO pos;
        // The head member's partition stands for the whole array. Without members, or with a path
        // that does not parse, the array is refused at once, even if the disk matched.
        if (p->pDisks == nullptr || KESTDiskPathParse(p->pDisks->path, &pos) != 0) {
            syslog(LOG_DEBUG, "%s:%d Failed to parse disk path: %s", KLIB_SRC, __LINE__,
                   p->pDisks ? p->pDisks->path : "");
            return false;
        }
        if (pos.partition == *f->pPartition)
            matched = true;
    }
    if (f->pSyncState != nullptr) {
        // A sync match takes the array at once, while a mismatch still leaves an earlier disk or
        // partition match standing.
        if (p->sync.state == 0 && *f->pSyncState == 0)
            return true;
        bool parity = p->level == RAID_LEVEL_RAID1 || p->level == RAID_LEVEL_RAID5 || p->level == RAID_LEVEL_RAID6;
        // A wanted state of 1 covers the array states 1 and 2, but for RAID 1, 5 and 6 alone; a
        // RAID 10 array is not taken on this ground.
        if ((p->sync.state == 1 || p->sync.state == 2) && *f->pSyncState == 1 && parity)
            return true;
    }
    return matched;
}

int KESTRAIDListSearch(RAID_INFO_LIST *pList, const RAID_FILTER *pFilter, RAID_INFO **ppInfo)
{
    if (pFilter == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (RAID_INFO_LIST *n = pList; n != nullptr; n = n->next) {
        if (n->pInfo == nullptr) {
            syslog(LOG_DEBUG, "%s:%d RAID_INFO is NULL", KLIB_SRC, __LINE__);
            continue;
        }
        if (RaidTaken(n->pInfo, pFilter)) {
            if (ppInfo != nullptr)
                *ppInfo = n->pInfo;
            return 1;
        }
    }
    return 0;
}
