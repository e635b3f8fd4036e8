/*
 * Copies the MTD driver's description of a device into the caller's buffer, which must hold at
 * least one mtd_info_user.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "updt_flash_internal.h"

int KESTMTDGetDeviceInfo(const char *szPath, void *pBuf, int cbBuf)
{
    if (szPath == nullptr || pBuf == nullptr || cbBuf < int(sizeof(struct mtd_info_user))) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // Cleared before the device is opened, so a later failure leaves zeros and a larger buffer has
    // a zeroed tail.
    memset(pBuf, 0, size_t(cbBuf));
    MtdFd fd(KPlatMtdOpen(szPath, O_RDONLY));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    struct mtd_info_user info;
    if (KPlatMtdGetInfo(fd.get(), &info) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    memcpy(pBuf, &info, sizeof info);
    return 0;
}
