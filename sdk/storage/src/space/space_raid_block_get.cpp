#include <syslog.h>

#include "kest/space.h"

int KESTSpaceRaidBlockGet(const RAID_INFO *pArray, KEST_BLOCK *pBlock)
{
    if (pArray == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    bool answered = false;
    for (const RAID_DISK *d = pArray->pDisks; d != nullptr; d = d->next) {
        int rc = KESTSpaceDiskBlockGet(d->path, pBlock);
        if (rc == 1)
            return 1;
        if (rc < 0)
            syslog(LOG_ERR, "%s:%d Failed to get KEST-block of '%s'", KLIB_SRC, __LINE__, d->path);
        else
            answered = true;
    }
    // No half-read member's fields are handed on.
    KESTSpaceBlockInit(pBlock);
    // Members that all fail to read are no array without a block.
    return answered || pArray->pDisks == nullptr ? 0 : -1;
}
