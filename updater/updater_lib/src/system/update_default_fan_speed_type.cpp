#include <cstring>

#include "kest/conf.h"
#include "kest/external.h"
#include "kest/file.h"
#include "kest/power.h"
#include "system/system_step.h"

namespace {

constexpr uint32_t kHigh = 0, kLow = 1;
constexpr int kInternalFanSignal = 46;

// Type 4 converts once: "low" cannot tell an old value from the one written
// here, so without the mark each run would toggle low and low_stop.
int ConvertType4()
{
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, UPDT_FAN_UPGRADED_KEY, "yes", 0) == 1)
        return 0;
    char szValue[64] = "";
    bool low = KLIBCFileGetKeyValue(SZF_KEST_INFO, "fan_config_type_internal", szValue, sizeof szValue, 0) > 0 &&
               strcmp(szValue, "low") == 0;
    // The value and its mark in one rewrite: a kill between two rewrites would
    // leave "low" unmarked, and the next run would take it for an old value.
    if (updtstep::InfoKeysWrite({{"fan_config_type_internal", low ? "low_stop" : "low"}, {UPDT_FAN_UPGRADED_KEY, "yes"}},
                                {}) != 0)
        return -1;
    // holvid reloads the internal fan table (as the fan setter tells it).
    return KESTHolvidSignalSend(kInternalFanSignal) == 0 ? 0 : -1;
}

}  // namespace

int UpdateDefaultFanSpeedType(void)
{
    int ret = 0;
    switch (KESTExternalFanTypeCheck()) {
    case 1:
        break;
    case 2:
        ret = KESTExternalFanConfigTypeSet(kLow) == 0 ? 0 : -1;
        break;
    case 3:
        if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "fan_config_type_internal", nullptr, 0, 0) == 0)
            ret = KESTExternalFanConfigTypeSet(kHigh) == 0 ? 0 : -1;
        break;
    case 4:
        ret = ConvertType4();
        break;
    default:
        UPDT_STEP_ERR("Cannot get the correct type of fan table");
        ret = -1;
        break;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
