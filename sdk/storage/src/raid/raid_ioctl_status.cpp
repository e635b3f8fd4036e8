/*
 * Asks the md driver for the array's status and translates its answer into the library's status
 * values, as KESTRAIDInfoGet needs for RAID 10.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDIoctlStatus(int fd, uint32_t *pStatus)
{
    if (pStatus == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int32_t answer = 0;
    if (KPlatMdGetStatus(fd, &answer) != 0)
        return kraid::MdRequestFailed(KLIB_SRC, __LINE__, "Failed to ioctl for raid status");
    switch (answer) {
    case 0: *pStatus = RAID_STATUS_NORMAL; return 0;
    case 1: *pStatus = RAID_STATUS_DEGRADED; return 0;
    case 2: *pStatus = RAID_STATUS_CRASHED; return 0;
    // An unknown answer is an error and leaves *pStatus unset, so it cannot pass for a normal
    // array.
    default:
        syslog(LOG_DEBUG, "%s:%d unknown raid status, status=%d", KLIB_SRC, __LINE__, answer);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
}
