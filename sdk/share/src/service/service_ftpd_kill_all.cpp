#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/proc.h"
#include "kest/service.h"

// A process that ignores nothing dies of SIGKILL at once; one that stays is
// stuck in the kernel, and waiting longer does not help.
static const int kKillRounds = 50;

int FtpdKillAll(const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    const pid_t self = getpid();
    for (int round = 0; round < kKillRounds; ++round) {
        int pids[256];
        int n = KLIBCProcPs(szName, pids, 256);
        if (n < 0) return -1;
        int left = 0;
        for (int i = 0; i < n && i < 256; ++i) {
            if (pids[i] <= 1 || pids[i] == self) continue;
            ++left;
            kill(pids[i], SIGKILL);
        }
        if (left == 0 && n <= 256) return 0;
        KPlatUSleep(100000);
    }
    syslog(LOG_ERR, "%s:%d %s still running after SIGKILL", KLIB_SRC, __LINE__, szName);
    KLIB_ERR(ERR_TIMEOUT);
    return -1;
}
