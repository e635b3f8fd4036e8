// The ATA registers of the numbered commands, shared by the transports.
#include <fcntl.h>

#include "kest/plat_blockdev.h"
#include "smartctl_internal.h"

namespace kstor {

bool SmartAtaHeader(int command, uint8_t header[4])
{
    // {command, sector number (LBA low), feature, count}
    static const uint8_t kHeaders[9][4] = {
        {0xB0, 1, 0xD8, 0}, // enable SMART operations
        {0xB0, 0, 0xD0, 1}, // SMART READ DATA
        {0xB0, 1, 0xD1, 1}, // READ ATTRIBUTE THRESHOLDS
        {0xB0, 6, 0xD5, 1}, // READ LOG, self-test log
        {0xE5, 0, 0, 0},    // CHECK POWER MODE
        {0xE3, 0, 0, 0},    // IDLE with standby timer in count
        {0xE0, 0, 0, 0},    // STANDBY IMMEDIATE
        {0xEC, 0, 0, 1},    // IDENTIFY DEVICE
        {0xA1, 0, 0, 1},    // IDENTIFY PACKET DEVICE
    };
    if (command < 0 || command > 8)
        return false;
    for (int i = 0; i < 4; ++i)
        header[i] = kHeaders[command][i];
    return true;
}

bool SmartReadsBlock(int command)
{
    return command == SMART_CMD_READ_VALUES || command == SMART_CMD_READ_THRESHOLDS ||
           command == SMART_CMD_READ_SELFTEST_LOG || command == SMART_CMD_IDENTIFY ||
           command == SMART_CMD_PIDENTIFY;
}

int SmartOpen(const char *szDevPath)
{
    return KPlatBlockDevOpen(szDevPath, O_RDONLY | O_NONBLOCK);
}

}  // namespace kstor
