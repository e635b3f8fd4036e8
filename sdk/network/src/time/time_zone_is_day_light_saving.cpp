/*
 * Reports whether the clock file's UTC key reads "true" in any case; KESTZoneSet writes that value
 * when the zone keeps daylight-saving time this year.
 */
#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/time.h"

int KESTZoneIsDayLightSaving(int *pfDst)
{
    if (pfDst == nullptr) {
        syslog(LOG_ERR, "%s: parameter error", __func__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char val[64] = {};
    if (KLIBCFileGetKeyValue(SZF_CLOCK, "UTC", val, sizeof val, 0) <= 0) {
        syslog(LOG_ERR, "%s: fail to get UTC", __func__);
        return -1;
    }
    *pfDst = strcasecmp(val, "true") == 0 ? 1 : 0;
    return 0;
}
