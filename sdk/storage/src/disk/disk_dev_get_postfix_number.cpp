/*
 * Looks a number up in two steps: the port type's table turns the device name into a GUID, and
 * KESTDiskGuidGetPostfixNumber turns that into the number. Once the parameters have passed,
 * *pNumber is -1 unless the second step finds one.
 */
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file.h"

int KESTDiskDevGetPostfixNumber(const char *szName, int32_t *pNumber, DISK_PORT_TYPE type)
{
    if (szName == nullptr || pNumber == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pNumber = -1;
    const char *table = type == DISK_PORT_TYPE_ESATA ? "/tmp/esataguidtab"
                        : type == DISK_PORT_TYPE_USB ? "/tmp/usbguidtab"
                                                     : nullptr;
    if (table == nullptr) {
        syslog(LOG_ERR, "%s:%d DISK_PORT_TYPE unsupported %d", KLIB_SRC, __LINE__, int(type));
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    char guid[256];
    // Zero is refused like a negative result, so guid is used only after a positive return.
    if (KLIBCFileGetKeyValue(table, szName, guid, sizeof guid, 0) <= 0) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return KESTDiskGuidGetPostfixNumber(guid, pNumber, type);
}
