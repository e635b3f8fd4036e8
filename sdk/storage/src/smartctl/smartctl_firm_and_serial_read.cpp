/*
 * Gives the firmware and serial texts of a disk over any of the transports. SmartFirmAndSerialRead
 * checks the buffers, opens the device and closes it after FirmSerialOpened, whatever the outcome.
 * The helper enables SMART first, so a disk that fails to do so gives no texts.
 */
#include <syslog.h>
#include <unistd.h>

#include "smartctl_internal.h"

static int FirmSerialOpened(const char *szDevPath, int fd, char *szFirmware, int cbFirmware, char *szSerial,
                            int cbSerial)
{
    if (SmartEnable(szDevPath, fd) != 0) {
        syslog(LOG_ERR, "%s(%d) enable smart %s fail", "SmartFirmAndSerialRead", __LINE__, szDevPath);
        return -1;
    }
    SMART_COMMAND_INTERFACE iface = SmartCommandInterfaceGet(szDevPath);
    // The interface pointer tells the transport: SAS goes to the SCSI reader, the others to the
    // ATA one.
    if (iface == sas_command_interface) {
        if (ScsiSmartFirmAndSerialRead(iface, szDevPath, fd, szFirmware, cbFirmware, szSerial, cbSerial) != 0) {
            syslog(LOG_ERR, "%s(%d) ScsiSmartFirmAndSerialRead fail", "SmartFirmAndSerialRead", __LINE__);
            return -1;
        }
        return 0;
    }
    if (AtaSmartFirmAndSerialRead(iface, szDevPath, fd, szFirmware, cbFirmware, szSerial, cbSerial) != 0) {
        syslog(LOG_ERR, "%s(%d) AtaSmartFirmAndSerialRead fail", "SmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    return 0;
}

int SmartFirmAndSerialRead(const char *szDevPath, char *szFirmware, int cbFirmware, char *szSerial, int cbSerial)
{
    // The least sizes are the ATA field lengths; a full field needs one byte more for the
    // terminator, 9 and 21, to arrive uncut.
    if (szDevPath == nullptr || szFirmware == nullptr || szSerial == nullptr || cbFirmware < 8 || cbSerial < 20) {
        syslog(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
        return -1;
    }
    int fd = kstor::SmartOpen(szDevPath);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d) open device %s fail", __func__, __LINE__, szDevPath);
        return -1;
    }
    int rc = FirmSerialOpened(szDevPath, fd, szFirmware, cbFirmware, szSerial, cbSerial);
    close(fd);
    return rc;
}
