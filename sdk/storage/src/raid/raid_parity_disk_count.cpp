/*
 * Tells how many members a level can lose, which KESTRAIDDecideStatus compares with the number
 * missing.
 */
#include <syslog.h>

#include "raid_internal.h"

int KESTRAIDParityDiskCount(uint32_t level, int raidDisks)
{
    switch (level) {
    case RAID_LEVEL_RAID5: return 1;
    case RAID_LEVEL_RAID6: return 2;
    // Each member is a full copy, so one is enough: 3 disks can lose 2.
    case RAID_LEVEL_RAID1: return raidDisks - 1;
    case RAID_LEVEL_RAID10: return raidDisks / 2;
    case RAID_LEVEL_RAID0:
    case RAID_LEVEL_LINEAR: return 0;
    default:
        syslog(LOG_DEBUG, "%s:%d bad parameters: unknown raid level='%d'", KLIB_SRC, __LINE__, int(level));
        return -1;
    }
}
