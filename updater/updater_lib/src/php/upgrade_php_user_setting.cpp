#include <cstring>

#include "kest/conf.h"
#include "kest/updt.h"
#include "php/php_settings.h"
#include "step/step_log.h"

namespace {

const char kMkdirPhp[] = "/bin/mkdir -p /usr/kest/etc/php/ > /dev/null 2>&1";

// The value of szKey in szFile into szValue; false (logged) when it is absent
// or cannot be read.
bool ReadSetting(const char *szFile, const char *szKey, char *szValue)
{
    if (KLIBCFileGetKeyValue(szFile, szKey, szValue, updtphp::kValueSize, 0) > 0)
        return true;
    UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X]", szFile, szKey,
                  KLIBCErrGet());
    return false;
}

// Writes one setting; false (logged) on failure.
bool WriteUserSetting(const char *szKey, const char *szValue)
{
    if (KLIBCFileSetKeyValue(UPDT_PHP_USER_SETTING, szKey, szValue, updtphp::kUserFormat) >= 0)
        return true;
    UPDT_STEP_ERR("Failed to set php configuration: [%s], kesterr=[0x%04X]", szKey, KLIBCErrGet());
    return false;
}

// A setting from a kestinfo switch: "yes" exactly gives yes, another value no,
// an absent or unreadable key the fallback.
const char *SettingFromInfo(const char *szInfoKey, const char *yes, const char *no, const char *fallback)
{
    char value[updtphp::kValueSize];
    if (!ReadSetting(SZF_KEST_INFO, szInfoKey, value))
        return fallback;
    return std::strcmp(value, "yes") == 0 ? yes : no;
}

}  // namespace

int UpgradePHPUserSetting(void)
{
    int ret = 0;
    if (UPDTExecute(kMkdirPhp) != 0) {
        UPDT_STEP_ERR("mkdir fail for path /usr/kest/etc/php/");
        ret = -1;
    }
    // Without the old settings file the user settings were made before: a key
    // that is there stays, only a missing one is added.
    bool fromOld = updtphp::OldIniExists();
    auto due = [&](const char *szKey) {
        return fromOld || updtphp::KeyPresent(UPDT_PHP_USER_SETTING, szKey) == 0;
    };

    if (due("register_globals") &&
        !WriteUserSetting("register_globals", SettingFromInfo("phpregisterglobal", "On", "Off", "Off")))
        ret = -1;
    if (due("apc.enabled") &&
        !WriteUserSetting("apc.enabled", SettingFromInfo("php_cache_enabled", "1", "0", "1")))
        ret = -1;
    if (due("open_basedir")) {
        char list[updtphp::kValueSize];
        if (!ReadSetting(UPDT_PHP_OLD_INI, "open_basedir", list))
            list[0] = '\0';
        if (!WriteUserSetting("open_basedir", list))
            ret = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
