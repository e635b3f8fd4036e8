/*
 * Limits the FTP passive port range in kestinfo.conf to 128 ports by lowering ftphighport;
 * ftplowport is never written. Ranges that are small enough, or have a port outside 1..65535, stay
 * as they are and still give 0.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_security.h"
#include "step/step_log.h"

namespace {

// The key's number (0 when absent); false when the file cannot be read.
bool ReadPort(const char *szKey, long *pPort)
{
    char sz[128];
    int r = KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, sz, sizeof sz, 0);
    if (r < 0)
        return false;
    *pPort = r == 0 ? 0 : std::strtol(sz, nullptr, 10);
    return true;
}

int CapRange()
{
    long low = 0, high = 0;
    if (!ReadPort("ftplowport", &low)) {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue(SZF_KEST_INFO, SZK_FTP_LOW_PORT) fail");
        return -1;
    }
    if (!ReadPort("ftphighport", &high)) {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue(SZF_KEST_INFO, SZK_FTP_HIGH_PORT) fail");
        return -1;
    }
    // Any number of digits may stand there: the difference must not overflow.
    long span = 0;
    // Two absent keys give 0 - 0 = 0 and end here, as does a high port below the low one, whose
    // span is negative.
    if (!__builtin_sub_overflow(high, low, &span) && span <= 127)
        return 0;
    if (low < 1 || low > 65535 || high < 1 || high > 65535) {
        UPDT_STEP_ERR("FTP passive ports [%ld]-[%ld] out of range, left alone", low, high);
        return 0;
    }
    char szBuf[16];
    // 55536-60000 has a span of 4464, so the high port becomes 55663, which makes 128 ports with
    // both ends counted. From 65500 the sum 65627 is cut to 65535.
    std::snprintf(szBuf, sizeof szBuf, "%ld", std::min(low + 127, 65535L));
    if (KLIBCINFOSetKeyValue("ftphighport", szBuf) != 0) {
        UPDT_STEP_ERR("KLIBCINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", szBuf);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateFTPPassivePortRange(void)
{
    int ret = CapRange();
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
