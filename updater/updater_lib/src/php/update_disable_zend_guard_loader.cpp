/*
 * Switches the ZendGuardLoader.so PHP extension off through the service library, giving -1 after a
 * logged error when that fails.
 */
#include "kest/service.h"
#include "php/php_settings.h"

int UpdateDisableZendGuardLoader(void)
{
    if (KESTServicePhpExtensionSet("ZendGuardLoader.so", 0) < 0) {
        UPDT_STEP_ERR("Failed to disable php extension [ZendGuardLoader.so], kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    UPDT_STEP_ERR("Disable php extension [ZendGuardLoader.so]");
    return 0;
}
