#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <syslog.h>

#include "kest/plat_smart.h"
#include "smartctl_internal.h"

// Far larger than any reply, so that a driver writing more than asked cannot
// overrun it.
static constexpr size_t kAtaBufSize = 4 + 248 * 512;

int ata_command_interface(int fd, int command, uint8_t *data)
{
    uint8_t header[4];
    if (command == SMART_CMD_IDLE || (command != SMART_CMD_PROBE && !kstor::SmartAtaHeader(command, header)))
        return -1;
    if (command == SMART_CMD_PROBE) {
        if (KPlatHdioDriveCmd(fd, nullptr) == 0 || errno == EINVAL)
            return 0;
        syslog(LOG_ERR, "%s:%d ata ioctl HDIO_DRIVE_CMD error \n", KLIB_SRC, __LINE__);
        return -1;
    }
    std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t *>(calloc(1, kAtaBufSize)), &free);
    if (!buf)
        return -1;
    uint8_t *b = buf.get();
    memcpy(b, header, sizeof header);
    if (command == SMART_CMD_IDENTIFY || command == SMART_CMD_PIDENTIFY) {
        // A packet device answers only IDENTIFY PACKET DEVICE, and the other
        // way round: the kernel's record tells which one this disk is.
        uint16_t id[256];
        if (KPlatHdioGetIdentity(fd, id) == 0 && (id[0] & 0x8000))
            b[0] = command == SMART_CMD_IDENTIFY ? 0xA1 : 0xEC;
    }
    if (KPlatHdioDriveCmd(fd, b) != 0) {
        syslog(LOG_ERR, "%s:%d ata ioctl HDIO_DRIVE_CMD error \n", KLIB_SRC, __LINE__);
        return -1;
    }
    if (command == SMART_CMD_CHECK_POWER_MODE && data != nullptr)
        data[0] = b[2];
    else if (kstor::SmartReadsBlock(command) && data != nullptr)
        memcpy(data, b + 4, SMART_BLOCK_SIZE);
    return 0;
}
