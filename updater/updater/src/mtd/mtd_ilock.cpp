/*
 * Locks or unlocks a whole MTD partition, over the size its device reports. KESTMTDLockPartition
 * and KESTMTDUnlockPartition are thin wrappers that choose the direction.
 */
#include <cerrno>
#include <fcntl.h>
#include <syslog.h>

#include "updt_flash_internal.h"

int KESTMTDILock(const char *szPath, int fLock)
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
    if (KPlatMtdGetInfo(fd.get(), &info) != 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", __func__, __LINE__, szPath,
               errno);
        return -1;
    }
    // Only the value 1 locks; any other value, not just 0, unlocks.
    int ret = fLock == 1 ? KPlatMtdLock(fd.get(), 0, info.size) : KPlatMtdUnlock(fd.get(), 0, info.size);
    if (ret != 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szPath, errno);
        return -1;
    }
    return 0;
}
