#include <strings.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kestcore/proc_run.h"

static int PppoeStateLocked(int fix)
{
    char value[64] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "pppoe_enable", value, sizeof value, 0);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (strcasecmp(value, "yes") != 0) {
        // A connection left running while the switch says off.
        if (KLIBCProcIsRunning("adsl-connect")) kproc::RunScript("/usr/sbin/adsl-stop", {}, nullptr);
        return 0;
    }
    int pids[4];
    int running = KLIBCProcPs("adsl-connect", pids, 4);
    if (running != 0) return running > 0 ? 1 : -1;
    // The lock is ours already: write the key without taking it again.
    if (fix && KLIBCFileSetKeyValue(SZF_KEST_INFO, "pppoe_enable", "no", "%s=\"%s\"\n") < 0) return -1;
    return 0;
}

int KESTServicePPPoEIsUp(int fix)
{
    if (KLIBCFileLock(fix ? 2054 : 2053, 5) != 0) return -1;
    int result = PppoeStateLocked(fix);
    if (KLIBCFileUnlock(2048) != 0) return -1;
    return result;
}
