#include "kest/service.h"
#include "php/php_settings.h"

namespace {

int AddEtcDefaults()
{
    char list[updtphp::kValueSize];
    if (!updtphp::ReadOpenBasedir(list))
        return -1;
    // A list that begins with ';' is no list either: adding the folder would
    // make it the only one the web server may reach.
    if (list[0] == '\0' || list[0] == ';') {
        UPDT_STEP_ERR("user set open_basedir to empty, skip adding /etc.defaults");
        return 0;
    }
    if (KESTServicePhpOpenBasedirAdd("/etc.defaults", 1) == -1) {
        UPDT_STEP_ERR("Failed to add php open_basedir: [%s], kesterr=" UPDT_KERR_FMT, "/etc.defaults",
                      UPDT_KERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateAddEtcDefToOpenBaseDir(void)
{
    int ret = AddEtcDefaults();
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
