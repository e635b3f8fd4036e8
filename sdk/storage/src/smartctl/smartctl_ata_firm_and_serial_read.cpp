/*
 * Reads a disk's identify block through the given command interface and takes the serial number
 * and firmware texts from it. The packet form of the command is tried only when the plain one
 * fails, and a block with a bad checksum is refused.
 */
#include <cstdio>
#include <syslog.h>

#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

int AtaSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE iface, const char *, int fd, char *szFirmware,
                              int cbFirmware, char *szSerial, int cbSerial)
{
    if (iface == nullptr || szFirmware == nullptr || szSerial == nullptr || cbFirmware <= 0 || cbSerial <= 0)
        return -1;
    uint8_t id[SMART_BLOCK_SIZE] = {};
    if (iface(fd, SMART_CMD_IDENTIFY, id) != 0 && iface(fd, SMART_CMD_PIDENTIFY, id) != 0)
        return -1;
    if (!kstor::AtaIdentifyIntact(id)) {
        syslog(LOG_ERR, "Read identify failed\n");
        return -1;
    }
    // Work texts hold the longest field AtaIdStringGet gives; the caller's
    // buffers then take what fits.
    char serial[65], firmware[65];
    // The serial is words 10 to 19 (bytes 20 to 39), the firmware words 23 to 26 (bytes 46 to 53).
    AtaIdStringGet(serial, id + 20, 20);
    AtaIdStringGet(firmware, id + 46, 8);
    snprintf(szSerial, size_t(cbSerial), "%s", serial);
    snprintf(szFirmware, size_t(cbFirmware), "%s", firmware);
    return 0;
}
