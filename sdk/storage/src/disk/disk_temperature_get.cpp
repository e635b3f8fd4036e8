/*
 * Reads a disk's temperature, through a SAS command when its type is 2 and from the SMART
 * attribute values otherwise. A failed read gives -1, and a reading of 201 or more gives 0.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/plat_blockdev.h"
#include "kest/smartctl.h"

// SAS disks report their temperature in their own page, at byte 9.
static int SasTemperature(const char *szDevPath)
{
    int fd = KPlatBlockDevOpen(szDevPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d open %s failed.", KLIB_SRC, __LINE__, szDevPath);
        return -1;
    }
    uint8_t answer[SMART_BLOCK_SIZE] = {};
    int rc = sas_command_interface(fd, SMART_CMD_SAS_TEMPERATURE, answer);
    // Closed before the result is judged, so success and failure both release the descriptor.
    close(fd);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface get temp failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    return answer[9];
}

int KESTDiskTemperatureGet(const char *szDevPath)
{
    // A disk reported as not running ends here, before any temperature is asked of it.
    if (szDevPath == nullptr || KESTDiskIsRunning(szDevPath) == 0)
        return -1;
    int t;
    if (KESTDiskTypeGet(szDevPath) == 2) {
        t = SasTemperature(szDevPath);
    } else {
        uint8_t values[SMART_BLOCK_SIZE];
        if (SmartDataRead(szDevPath, values, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d read value %s fail", KLIB_SRC, __LINE__, szDevPath);
            return -1;
        }
        t = SmartAttr194Get(values);
        // Attribute 190 is only a substitute, asked when 194 yields -1; if both do, the caller
        // gets -1.
        if (t == -1)
            t = SmartAttr190Get(values);
    }
    if (t < 0)
        return -1;
    // Readings this high are sensor faults, not temperatures.
    return t >= 201 ? 0 : t;
}
