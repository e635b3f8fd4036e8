/*
 * Switches the intl.so PHP extension off; a negative result is logged and returned as -1.
 */
#include "kest/service.h"
#include "php/php_settings.h"

int UpdateDisableIntl(void)
{
    if (KESTServicePhpExtensionSet("intl.so", 0) < 0) {
        UPDT_STEP_ERR("Failed to disable php extension [intl.so]" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    UPDT_STEP_ERR("Disable php extension [intl.so]");
    return 0;
}
