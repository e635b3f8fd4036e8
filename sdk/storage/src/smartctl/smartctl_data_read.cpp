/*
 * Reads a disk's SMART values and, if the caller gives a buffer, its thresholds. SmartDataRead
 * opens the device and closes it whatever DataReadOpened returns, so the helper can leave at any
 * point without touching the descriptor.
 */
#include <syslog.h>
#include <unistd.h>

#include "smartctl_internal.h"

static int DataReadOpened(const char *szDevPath, int fd, uint8_t values[512], uint8_t thresholds[512])
{
    // A disk with SMART off refuses the values: enable it once and ask again.
    if (SmartValuesRead(szDevPath, fd, values) != 0) {
        if (SmartEnable(szDevPath, fd) != 0) {
            // The public name is spelled out because __func__ would give the helper's.
            syslog(LOG_ERR, "%s(%d) enable smart %s fail", "SmartDataRead", __LINE__, szDevPath);
            return -1;
        }
        if (SmartValuesRead(szDevPath, fd, values) != 0) {
            syslog(LOG_ERR, "%s(%d) read value %s fail", "SmartDataRead", __LINE__, szDevPath);
            return -1;
        }
    }
    if (thresholds == nullptr)
        return 0;
    SMART_COMMAND_INTERFACE iface = SmartCommandInterfaceGet(szDevPath);
    // The bytes of an ATA threshold block sum to 0 modulo 256, so any other sum is a damaged
    // reply. The call then fails although values is already filled.
    if (iface(fd, SMART_CMD_READ_THRESHOLDS, thresholds) != 0 || SmartChecksum(thresholds) != 0) {
        syslog(LOG_ERR, "%s(%d) read threshhold %s fail", "SmartDataRead", __LINE__, szDevPath);
        return -1;
    }
    return 0;
}

int SmartDataRead(const char *szDevPath, uint8_t values[512], uint8_t thresholds[512])
{
    if (szDevPath == nullptr || values == nullptr) {
        syslog(LOG_ERR, "%s(%d) Bad parameter", __func__, __LINE__);
        return -1;
    }
    int fd = kstor::SmartOpen(szDevPath);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d) open device %s fail", __func__, __LINE__, szDevPath);
        return -1;
    }
    int rc = DataReadOpened(szDevPath, fd, values, thresholds);
    close(fd);
    return rc;
}
