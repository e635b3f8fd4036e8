/*
 * Reads the Time Machine share from the configuration, keeping an empty value (0) apart from a
 * failed read (-1).
 */
#include <stdio.h>
#include <syslog.h>

#include "kest/afputil.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"

int KESTAfpTimeMachineGet(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char value[492] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "time_machine_share", value, sizeof value, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCFileGetKeyValue 'time_machine_share', errno=0x%X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    // szBuf stays untouched on this path and on errors, so callers must test for 1 or initialise
    // it.
    if (value[0] == '\0') {
        syslog(LOG_DEBUG, "%s:%d key time_machine_share is not found", KLIB_SRC, __LINE__);
        return 0;
    }
    snprintf(szBuf, size_t(cbBuf), "%s", value);
    return 1;
}
