/*
 * Asks the MTD driver to give a partition device a new start and size. It moves no data and leaves
 * the FIS directory alone, so callers that need the entry to match must set it separately.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>

#include "updt_flash_internal.h"

int KESTMTDModifyPartitionSize(const char *szPath, uint32_t start, uint32_t size)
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
    KESTMTDPARTSIZE arg = {start, size};
    if (KPlatMtdSetPartSize(fd.get(), &arg) != 0) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szPath, errno);
        return -1;
    }
    return 0;
}
