#include <cstdio>
#include <cstring>

#include "php/php_settings.h"
#include "step/step_log.h"

int UpdatePHPUserSettingSafeModeExecDir(void)
{
    static const char kKey[] = "safe_mode_exec_dir";
    int ret = 0;
    // Without the old settings file a value already set is the user's: kept.
    if (updtphp::OldIniExists() || updtphp::KeyPresent(UPDT_PHP_USER_SETTING, kKey) == 0) {
        char dir[updtphp::kValueSize];
        if (KLIBCFileGetKeyValue(UPDT_PHP_OLD_INI, kKey, dir, sizeof dir, 0) <= 0) {
            UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szKey=[%s], kesterr=" UPDT_KERR_FMT, kKey,
                          UPDT_KERR_ARGS);
            snprintf(dir, sizeof dir, "%s", "/usr/kest/bin");
        }
        // Written only when it changes: a replaced line keeps its own key text,
        // blank included, so every write would add another blank before '='.
        char now[updtphp::kValueSize];
        bool same = KLIBCFileGetKeyValue(UPDT_PHP_USER_SETTING, kKey, now, sizeof now, 0) > 0 &&
                    std::strcmp(now, dir) == 0;
        if (!same && KLIBCFileSetKeyValue(UPDT_PHP_USER_SETTING, kKey, dir, "%s = %s\n") < 0) {
            UPDT_STEP_ERR("Failed to set php configuration: [%s], kesterr=" UPDT_KERR_FMT, kKey, UPDT_KERR_ARGS);
            ret = -1;
        }
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
