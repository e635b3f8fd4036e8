/*
 * Reads the domain flag through WINIQuery1; a failed query is logged and answered as 0, not
 * enabled.
 */
#include "kest/updt_network.h"
#include "kest/win.h"
#include "step/step_log.h"

int IsDomainEnabled(void)
{
    char szName[256] = "";
    int fDomain = 0;
    if (WINIQuery1(szName, sizeof szName, &fDomain, nullptr) != 0) {
        UPDT_STEP_ERR("Failed to WINIQuery1." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return 0;
    }
    return fDomain;
}
