#include <cstdio>
#include <syslog.h>

#include "smartctl_internal.h"

// Copies n bytes of text into out (room cb), cut at cb - 1 and at a NUL.
static void SasCopyText(char *out, int cb, const uint8_t *text, int n)
{
    int i = 0;
    for (; i < n && i < cb - 1 && text[i] != 0; ++i)
        out[i] = char(text[i]);
    out[i] = '\0';
}

int ScsiSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE iface, const char *, int fd, char *szFirmware,
                               int cbFirmware, char *szSerial, int cbSerial)
{
    if (iface == nullptr || szFirmware == nullptr || szSerial == nullptr || cbFirmware <= 0 || cbSerial <= 0)
        return -1;
    uint8_t page[SMART_BLOCK_SIZE] = {};
    if (iface(fd, SMART_CMD_SAS_INQUIRY_SERIAL, page) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_INQUIRY_SERIAL failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    uint8_t inquiry[SMART_BLOCK_SIZE] = {};
    if (iface(fd, SMART_CMD_SAS_INQUIRY, inquiry) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_INQUIRY failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    // Unit serial number page: its length in byte 3, the text from byte 4;
    // standard INQUIRY: the product revision in bytes 32-35.
    SasCopyText(szSerial, cbSerial, page + 4, page[3]);
    SasCopyText(szFirmware, cbFirmware, inquiry + 32, 4);
    return 0;
}
