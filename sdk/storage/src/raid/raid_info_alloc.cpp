/*
 * Gives a zeroed array record, so its member list is null and KESTRAIDInfoFree can take it at any
 * stage of filling.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

RAID_INFO *KESTRAIDInfoAlloc(void)
{
    RAID_INFO *p = static_cast<RAID_INFO *>(calloc(1, sizeof(RAID_INFO)));
    if (p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc node name, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    return p;
}
