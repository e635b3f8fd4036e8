#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDRemove(const RAID_INFO *pInfo)
{
    if (pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The uuid is read while the array still runs.
    char uuid[64] = "";
    bool haveUuid = KESTRAIDUUIDGet(pInfo->path, uuid, sizeof uuid) == 1;
    if (KESTRAIDStop(pInfo->path) != 0)
        return -1;
    // The caller needs the array gone; a failed wipe is logged, not returned.
    if (haveUuid) {
        syslog(LOG_ERR, "%s:%d [Info] clean RAID superblock of %s", KLIB_SRC, __LINE__, pInfo->path);
        KESTRAIDCleanSuperblock(pInfo, uuid);
    }
    return 0;
}
