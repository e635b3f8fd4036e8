/*
 * Derives normal, degraded or crashed from the member states and from how many missing members the
 * level can bear.
 */
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDDecideStatus(const mdu_array_info_t *pInfo, RAID_DISK *pDisks, uint32_t *pStatus)
{
    if (pInfo == nullptr || pStatus == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int members = 0, inSync = 0, errors = 0;
    for (RAID_DISK *d = pDisks; d != nullptr; d = d->next) {
        ++members;
        inSync += d->state == RAID_DISK_IN_SYNC;
        errors += d->state == RAID_DISK_ERROR;
    }
    uint32_t bit = 0;
    // Without a known level there is no parity count to compare with, so this is an error and
    // *pStatus stays unset.
    if (!kraid::LevelBitOf(pInfo->level, &bit)) {
        syslog(LOG_ERR, "%s:%d unknown raid level: %d", KLIB_SRC, __LINE__, pInfo->level);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    int parity = KESTRAIDParityDiskCount(bit, pInfo->raid_disks);
    // An empty list or a single member in the error state means crashed, whatever the level could
    // bear.
    if (members == 0 || errors > 0) {
        *pStatus = RAID_STATUS_CRASHED;
        return 0;
    }
    // Faulty members and spares count as missing, not as errors.
    int missing = pInfo->raid_disks - inSync;
    // RAID 5 over 4 disks has parity 1: with 3 in sync 1 is missing and it is degraded, with 2 in
    // sync 2 are missing and it is crashed. RAID 0 has parity 0, so one missing member is enough.
    if (missing <= 0)
        *pStatus = RAID_STATUS_NORMAL;
    else
        *pStatus = parity < missing ? RAID_STATUS_CRASHED : RAID_STATUS_DEGRADED;
    return 0;
}
