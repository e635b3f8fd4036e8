#include <cstdio>
#include <cstring>

#include "kest/time.h"
#include "kest/updt_time.h"
#include "step/step_log.h"

namespace {

// The time server older builds set by default, and the public pool replacing it.
constexpr char kNtpFormerDefaultServer[] = "time.kest.com";
constexpr char kNtpPoolServer[] = "pool.ntp.org";

}  // namespace

int UpdateNTPServer(void)
{
    KESTNTP ntp = {};
    if (KESTNtpGet(&ntp) != 1) {
        UPDT_STEP_ERR("KESTNtpGet() failed!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    if (!ntp.fClient) {
        UPDT_STEP_ERR("NTP doesn't run");
        return 0;
    }
    if (strcmp(ntp.szServer, kNtpFormerDefaultServer) == 0) {
        snprintf(ntp.szServer, sizeof ntp.szServer, "%s", kNtpPoolServer);
        // A failed store is logged; the step still succeeds.
        if (KESTNtpSetEx(&ntp) != 1)
            UPDT_STEP_ERR("KESTNtpSetEx() failed!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, 0);
    return 0;
}
