/*
 * Finds the device path of a partition by walking the current map in gUpdt.pDevMap, ignoring case;
 * a null map or unknown name is logged and gives nullptr with ERR_NOT_FOUND.
 */
#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/updt_flash.h"

const char *SzUPDTGetDeviceByName(const char *szPart)
{
    if (szPart == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    for (const UPDTDEVMAP *p = gUpdt.pDevMap; p != nullptr && p->part != nullptr; ++p)
        if (strcasecmp(p->part, szPart) == 0)
            return p->dev;
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szPart);
    KLIB_ERR(ERR_NOT_FOUND);
    return nullptr;
}
