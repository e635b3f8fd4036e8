/*
 * Switches the mbstring.so PHP extension on; only -1 from the call counts as failure, and the
 * outcome is logged either way.
 */
#include "kest/service.h"
#include "php/php_settings.h"

int UpdateForceEnableMbstring(void)
{
    int ret = 0;
    if (KESTServicePhpExtensionSet("mbstring.so", 1) == -1) {
        UPDT_STEP_ERR("Failed to enable php extension [mbstring.so], kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        ret = -1;
    }
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
