#include <cstdio>
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/time.h"
#include "kest/updt_time.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

// The time server older builds set by default, and the public pool replacing it.
constexpr char kNtpFormerDefaultServer[] = "time.kest.com";
constexpr char kNtpPoolServer[] = "pool.ntp.org";

// The client switch of a unit whose later rows have not run yet: those rows
// carry run_ntpdate into run_ntpd and run_ntpd into run_ntp_client, so before
// them the switch stands under the older name. 1 on, 0 off (also when no key
// holds it, as the settings reader has it), -1 when a key cannot be read.
int ClientSwitch()
{
    for (const char *szKey : {"run_ntp_client", "run_ntpd", "run_ntpdate"}) {
        int has = updtstep::KeyPresent(SZF_KEST_INFO, szKey);
        if (has < 0)
            return -1;
        // Anything but "yes" (a value too long for "yes" included) is off.
        char szValue[8] = "";
        if (has == 1)
            return KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szValue, sizeof szValue, 0) > 0 &&
                   strcmp(szValue, "yes") == 0;
    }
    return 0;
}

}  // namespace

int UpdateNTPServer(void)
{
    KESTNTP ntp = {};
    if (KESTNtpGet(&ntp) != 1) {
        UPDT_STEP_ERR("KESTNtpGet() failed!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    int client = ClientSwitch();
    if (client < 0) {
        UPDT_STEP_ERR("KESTNtpGet() failed!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    if (!client) {
        UPDT_STEP_ERR("NTP doesn't run");
        return 0;
    }
    if (strcmp(ntp.szServer, kNtpFormerDefaultServer) == 0) {
        ntp.fClient = 1;
        snprintf(ntp.szServer, sizeof ntp.szServer, "%s", kNtpPoolServer);
        // A failed store is logged; the step still succeeds.
        if (KESTNtpSetEx(&ntp) != 1)
            UPDT_STEP_ERR("KESTNtpSetEx() failed!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, 0);
    return 0;
}
