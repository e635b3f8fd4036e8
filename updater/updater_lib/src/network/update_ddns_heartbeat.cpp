#include "kest/file.h"
#include "kest/updt_network.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateDDNSHeartbeat(void)
{
    // Only a missing key is set: a user's later "no" survives the reruns.
    int has = updtstep::KeyPresent(UPDT_DDNS_CONF, "enable_heartbeat");
    if (has == 1)
        return 0;
    if (has < 0 || KLIBCFileSetKeyValue(UPDT_DDNS_CONF, "enable_heartbeat", "yes", "%s=%s\n") < 0) {
        UPDT_STEP_ERR("KLIBCFileSetKeyValue %s failed", UPDT_DDNS_CONF);
        return -1;
    }
    return 0;
}
