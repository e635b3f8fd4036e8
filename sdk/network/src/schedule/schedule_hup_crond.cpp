#include <csignal>
#include <syslog.h>

#include "kest/file.h"
#include "kest/proc.h"
#include "schedule_internal.h"

void ksched::HupCrond(const char *szFunc)
{
    if (!KLIBCFileIsRegular(SZF_CROND_PID)) return;
    // Only crond itself: "-1" would reach every process, a stale pid a stranger.
    int pid = KLIBCProcPidFileRead(SZF_CROND_PID);
    bool sent = false;
    if (pid > 1) {
        int pids[64];
        int n = KLIBCProcPs("crond", pids, 64);
        for (int i = 0; i < n && i < 64 && !sent; ++i)
            if (pids[i] == pid) sent = kill(pid, SIGHUP) == 0;
    }
    if (!sent) syslog(LOG_ERR, "%s (%d) Failed to hup crond", szFunc, __LINE__);
}
