/*
 * Sends one FIS entry to the MTD driver through the directory's device, opened for writing.
 * Success means only that the driver accepted it; FlashDirectorySet rereads the directory to
 * confirm the result.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>

#include "updt_flash_internal.h"

int KESTMTDModifyFISEntry(const char *szPath, const KESTMTDFISINFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(KPlatMtdOpen(szPath, O_RDWR));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__, szPath, errno);
        return -1;
    }
    if (KPlatMtdSetFisEntry(fd.get(), pInfo) != 0) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, szPath, errno);
        return -1;
    }
    return 0;
}
