/*
 * Removes the first crontab line that runs a command, then has crond reread the table.
 */
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "schedule_internal.h"

int KESTScheduleRemove(const char *szCmd)
{
    if (!ksched::CmdValid(szCmd)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (uint32_t e = ksched::JobLineRewrite(szCmd, nullptr)) {
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", __func__, __LINE__);
        KLIB_ERR(e);
        return -1;
    }
    // Reached only when the rewrite returned 0, so a failed one leaves crond unsignalled.
    chmod(SZF_CRONTAB, 0644);
    ksched::HupCrond(__func__);
    return 0;
}
