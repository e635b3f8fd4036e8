#include <cstring>
#include <syslog.h>

#include "smartctl_internal.h"

int SmartEnable(const char *szDevPath, int fd)
{
    SMART_COMMAND_INTERFACE iface = SmartCommandInterfaceGet(szDevPath);
    if (iface == sas_command_interface) {
        if (ScsiSmartEnable(szDevPath, fd, iface) != 0) {
            syslog(LOG_ERR, "%s:%d ScsiSmartEnable failed.", KLIB_SRC, __LINE__);
            return -1;
        }
        return 0;
    }
    if (iface(fd, SMART_CMD_ENABLE, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d AtaSmartEnable failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}

// Turns on the Informational Exceptions page (0x1C) of a SAS disk: its
// DEXCPT bit cleared where the disk lets it be changed.
int ScsiSmartEnable(const char *, int fd, SMART_COMMAND_INTERFACE iface)
{
    uint8_t current[SMART_BLOCK_SIZE] = {};
    uint8_t changeable[SMART_BLOCK_SIZE] = {};
    if (iface == nullptr || iface(fd, SMART_CMD_SAS_MODE_SENSE_CURRENT, current) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MOD_SENSE_CURRENT failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (iface(fd, SMART_CMD_SAS_MODE_SENSE_CHANGEABLE, changeable) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MOD_SENSE_CHANGABLE failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    // MODE SENSE (6) data: a 4-byte header whose byte 3 is the block
    // descriptor length, then the page.
    size_t page = 4 + size_t(current[3]);
    if (page + 4 > sizeof current || (current[page] & 0x3F) != 0x1C) {
        syslog(LOG_ERR, "%s:%d no Informational Exceptions page.", KLIB_SRC, __LINE__);
        return -1;
    }
    current[0] = 0;           // the mode data length is reserved in MODE SELECT
    current[page] &= 0x3F;    // PS is reserved too
    current[page + 2] &= uint8_t(~(0x08 & changeable[page + 2]));
    if (iface(fd, SMART_CMD_SAS_MODE_SELECT, current) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MODE_SELECT failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}
