#include <csignal>

#include "kestcore/proc_run.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/power.h"
#include "kest/proc.h"
#include "kest/usbcopy.h"

int USBCopyDaemonNotify(int iSignal)
{
    if (KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, "sdcopy", "yes", 0) != 1 &&
        KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, "usbcopy", "yes", 0) != 1) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        return -1;
    }
    if (iSignal != SIGUSR1 && iSignal != SIGUSR2) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // SIGUSR1 ends a process that does not handle it: a stale pid file must
    // not make us signal whatever process got that pid later.
    int pid = KLIBCProcPidFileRead(SZF_HOLVID_PID);
    if (pid < 1 || !kproc::PidIsNamed(pid, "holvid")) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (kill(pid, iSignal) != 0) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
