/*
 * Sends a signal to the holvid process found through its pid file; a process that is not running
 * counts as success, not as an error.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/power.h"
#include "kest/proc.h"
#include "kestcore/proc_run.h"

int KESTHolvidSignalSend(int iSignal)
{
    int pid = KLIBCProcPidFileRead(SZF_HOLVID_PID);
    // The name check keeps a stale pid file from signalling another process that now has the
    // number.
    if (pid < 1 || !kproc::PidIsNamed(pid, "holvid"))
        return 0; // holvid does not run
    if (kill(pid, iSignal) != 0) {
        if (errno == ESRCH)
            return 0; // it ended meanwhile
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
