/*
 * Reads the setting for the setters and stores a new one in three steps: main key, map key,
 * service restart. A failed step ends the sequence, and earlier steps are not rolled back.
 */
#include <syslog.h>

#include "kest/afputil.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/service.h"
#include "afputil_internal.h"

int kafp::TimeMachineCurrent(char *szBuf, int cbBuf)
{
    int set = KESTAfpTimeMachineGet(szBuf, cbBuf);
    if (set < 0)
        syslog(LOG_ERR, "%s:%d Failed to get time machine share, errno=0x[%X]", KLIB_SRC, __LINE__, KLIBCErrGet());
    return set;
}

// The map key names the same share as the main key: both change together.
int kafp::TimeMachineStore(const char *szValue)
{
    // An empty szValue amounts to clearing the setting, since KESTAfpTimeMachineGet reports an
    // empty value as 0.
    if (KLIBCINFOSetKeyValue("time_machine_share", szValue) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    if (KLIBCINFOSetKeyValue("time_machine_share_map", szValue) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCINFOSetKeyValue 'time_machine_share_map', errno=0x%X", KLIB_SRC,
               __LINE__, KLIBCErrGet());
        return -1;
    }
    // The restart follows both writes so that the daemon comes up with them in place. On failure
    // the new value is already stored.
    if (KLIBNetService(KEST_SERVICE_ZEROCONF, KEST_SERVICE_RESTART, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    return 0;
}
