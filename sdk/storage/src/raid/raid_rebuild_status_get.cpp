/*
 * Turns the three-number sync answer of an open md descriptor into a RAID_SYNC_STATUS.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDRebuildStatusGet(int fd, RAID_SYNC_STATUS *pSync)
{
    if (fd < 0 || pSync == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    memset(pSync, 0, sizeof *pSync);
    uint64_t answer[3] = {};
    if (KPlatMdGetSyncStatus(fd, answer) != 0)
        return kraid::MdRequestFailed(KLIB_SRC, __LINE__, "Failed to ioctl for sync status");
    // A zero first number leaves the cleared status, state 0; otherwise a done count of 0 gives
    // state 2.
    if (answer[0] != 0) {
        pSync->done = answer[1];
        pSync->total = answer[2];
        pSync->state = answer[1] == 0 ? 2 : 1;
    }
    return 0;
}
