/*
 * Carries the runHTTPS setting over to runWebHTTPS, taking "no" when the lookup yields nothing;
 * only a failed write makes the step return -1.
 */
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_web.h"
#include "step/step_log.h"

int UpdateHttpsSetting(void)
{
    char szValue[4096];
    const char *szWeb = szValue;
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "runHTTPS", szValue, sizeof szValue, 0) <= 0) {
        UPDT_STEP_ERR("Not found [runHTTPS] in [/etc/kestinfo.conf]" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        szWeb = "no";
    }
    int ret = 0;
    if (KLIBCINFOSetKeyValue("runWebHTTPS", szWeb) != 0) {
        UPDT_STEP_ERR("Failed to set SZK_RUN_WEB_HTTPS: kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        ret = -1;
    }
    // Reached on success as well, then with err 0.
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
