#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDUUIDGet(const char *szMdPath, char *szUuid, int cbUuid)
{
    if (szMdPath == nullptr || szUuid == nullptr || cbUuid <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    RAID_INFO *info = nullptr;
    int rc = KESTRAIDInfoGet(szMdPath, &info);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID info [%s], ret = %d", KLIB_SRC, __LINE__, szMdPath, rc);
        return -1;
    }
    if (rc == 0)
        return 0;
    if (info->pDisks == nullptr) {
        KESTRAIDInfoFree(info);
        KLIB_ERR(ERR_NO_MD_SUPERBLOCK);
        return -1;
    }
    // Any member that answers gives the uuid: the head may be the failed
    // member of a degraded array, and an array read through none is a
    // failure, never an array without a uuid.
    RAID_SB sb = {};
    bool found = false;
    for (const RAID_DISK *d = info->pDisks; d != nullptr && !found; d = d->next) {
        sb = RAID_SB{};
        rc = KESTRAIDSuperblockGet(d->path, &sb);
        // A report without a uuid is no super block: an empty uuid would match
        // every member without one when the array is cleaned.
        found = rc > 0 && sb.uuid[0] != '\0';
        if (!found)
            syslog(LOG_ERR, "%s:%d Disk [%s] in RAID [%s] has no RAID superblock, ret=%d", KLIB_SRC, __LINE__,
                   d->path, szMdPath, rc);
    }
    if (!found) {
        KESTRAIDInfoFree(info);
        KLIB_ERR(ERR_NO_MD_SUPERBLOCK);
        return -1;
    }
    snprintf(szUuid, size_t(cbUuid), "%s", sb.uuid);
    KESTRAIDInfoFree(info);
    return 1;
}
