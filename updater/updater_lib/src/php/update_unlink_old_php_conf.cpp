/*
 * Removes the old PHP settings file; one already gone counts as success, so a repeated run does
 * not fail.
 */
#include <cerrno>
#include <unistd.h>

#include "php/php_settings.h"

int UpdateUnlinkOldPHPConf(void)
{
    int ret = 0;
    if (unlink(UPDT_PHP_OLD_INI) != 0 && errno != ENOENT) {
        UPDT_STEP_ERR("Failed to remove /usr/kest/etc/php.ini, errno=(%m)");
        ret = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
