/*
 * Corrects a misspelt timezone value in kestinfo.conf; returns 1 when it was changed, 0 when there
 * was nothing to correct and -1 on failure.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_time.h"
#include "step/step_log.h"

int UpdateTimezoneEkaterinburg(void)
{
    char szZone[64] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "timezone", szZone, sizeof szZone, 0);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    // Older builds misspelt the zone's name.
    if (strcmp(szZone, "Ekaterinberg") != 0)
        return 0;
    return KLIBCINFOSetKeyValue("timezone", "Ekaterinburg") == 0 ? 1 : -1;
}
