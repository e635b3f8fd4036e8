/*
 * Finds the block record of a space, from the disk itself for device type 3, otherwise from the
 * first of its RAIDs that has one. Returns 1 as soon as a RAID yields a block.
 */
#include <syslog.h>

#include "kest/space.h"

int KESTSpaceBlockGet(const SPACE_INFO *pSpace, KEST_BLOCK *pBlock)
{
    if (pSpace == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    if (pSpace->device_type == 3)
        return KESTSpaceDiskBlockGet(pSpace->device, pBlock);
    for (const RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next) {
        if (n->pInfo == nullptr)
            continue;
        int rc = KESTSpaceRaidBlockGet(n->pInfo, pBlock);
        if (rc == 1)
            return 1;
        if (rc < 0)
            syslog(LOG_ERR, "%s:%d failed to get RAID block of [%s]", KLIB_SRC, __LINE__, n->pInfo->path);
    }
    // Nothing found: the reset keeps leftovers of a failed try from the caller.
    KESTSpaceBlockInit(pBlock);
    return 0;
}
