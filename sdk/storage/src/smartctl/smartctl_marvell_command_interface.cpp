/*
 * Sends one SMART command to a disk behind a Marvell controller, wrapped in the driver's vendor
 * request. The same request buffer carries the ATA header in and the answer out. A probe only
 * tests whether the driver takes the ioctl.
 */
#include <cerrno>
#include <cstring>
#include <syslog.h>

#include "kest/plat_smart.h"
#include "smartctl_internal.h"

int marvell_command_interface(int fd, int command, uint8_t *data)
{
    uint8_t header[4];
    if (command < 0 || command > SMART_CMD_PROBE)
        return -1;
    if (command == SMART_CMD_PROBE) {
        // No disk command goes out with a null request; EINVAL counts as support just like
        // success, any other errno as failure.
        if (KPlatScsiSendCommand(fd, nullptr) == 0 || errno == EINVAL)
            return 0;
        syslog(LOG_ERR, "%s:%d marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n", KLIB_SRC, __LINE__);
        return -1;
    }
    kstor::SmartAtaHeader(command, header);
    KPLATSCSICMD req;
    memset(&req, 0, sizeof req);
    req.inlen = KPLAT_SCSI_CMD_BYTES;
    req.outlen = KPLAT_SCSI_CMD_BYTES;
    req.data[0] = 0x0C; // the driver's vendor command
    req.data[4] = 6;    // command length
    memcpy(req.data + 6, header, sizeof header);
    // Idle takes its count byte from the caller's data[0], replacing the header's count at offset
    // 9.
    if (command == SMART_CMD_IDLE)
        req.data[9] = data != nullptr ? data[0] : 0;
    if (KPlatScsiSendCommand(fd, &req) != 0) {
        syslog(LOG_ERR, "%s:%d marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n", KLIB_SRC, __LINE__);
        return -1;
    }
    if (command == SMART_CMD_CHECK_POWER_MODE && data != nullptr)
        data[0] = req.data[9];
    else if (kstor::SmartReadsBlock(command) && data != nullptr)
        memcpy(data, req.data + 6, SMART_BLOCK_SIZE);
    return 0;
}
