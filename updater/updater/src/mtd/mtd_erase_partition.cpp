/*
 * Erases an MTD partition from offset 0 to the end of the size its device reports, returning 0 or
 * -1.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>

#include "updt_flash_internal.h"

int KESTMTDErasePartition(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(KPlatMtdOpen(szPath, O_RDWR));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__, szPath, errno);
        return -1;
    }
    struct mtd_info_user info;
    // The size is asked for at each call because KESTMTDModifyPartitionSize may have changed it;
    // FlashPutPartition relies on this to erase the new extent.
    if (KPlatMtdGetInfo(fd.get(), &info) != 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", __func__, __LINE__, szPath,
               errno);
        return -1;
    }
    // Always the whole partition, whatever is written afterwards.
    if (KPlatMtdErase(fd.get(), 0, info.size) != 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szPath, errno);
        return -1;
    }
    return 0;
}
