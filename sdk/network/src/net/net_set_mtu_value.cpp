/*
 * Applies an MTU to the live interface when its speed is 1000 or 10000, then passes it to
 * KESTNetConfSetMTUValue at any speed. A failure in the live part does not stop that second step,
 * but still makes the result -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/net.h"
#include "kest/plat_time.h"
#include "net_internal.h"

int KESTNetSetMTUValue(const char *szMTU, const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szMTU) || !KLIB_ARG_OK(KLIB_NULL != szName) ||
        !KLIB_ARG_OK(knet::MtuTextValid(szMTU)) || !KLIB_ARG_OK(knet::IfNameValid(szName)))
        return -1;
    int rc = 0;
    KESTETHINFO eth = {0, -1, -1};
    if (KESTNetGetEthInfo(&eth, szName) != 0) {
        syslog(LOG_ERR, "%s:%d Can not get EthInfo(%X).", KLIB_SRC, __LINE__, KLIBCErrGet());
        // With the speed unknown, 100 keeps the live change below from running.
        eth.speed = 100;
        rc = -1;
    }
    if (eth.speed == 1000 || eth.speed == 10000) {
        if (KESTNetSetMTUEth(szMTU, szName) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", KLIB_SRC, __LINE__, KLIBCErrGet());
            rc = -1;
        }
        // The link renegotiates after a change.
        KPlatSleep(5);
    }
    if (KESTNetConfSetMTUValue(szMTU, szName) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(0x%04X)", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return rc;
}
