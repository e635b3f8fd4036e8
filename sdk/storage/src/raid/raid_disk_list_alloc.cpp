/*
 * Gives one zeroed member record, which is a valid list of one; when memory runs out it logs and
 * returns null but sets no library error.
 */
#include <cstdlib>
#include <syslog.h>

#include "raid_internal.h"

RAID_DISK *KESTRAIDDiskListAlloc(void)
{
    RAID_DISK *d = static_cast<RAID_DISK *>(calloc(1, sizeof(RAID_DISK)));
    if (d == nullptr)
        syslog(LOG_DEBUG, "%s:%d Failed to alloc disk list, errno = %m", KLIB_SRC, __LINE__);
    return d;
}
