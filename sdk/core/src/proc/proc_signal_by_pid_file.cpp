/*
 * Sends a signal to the process whose pid a file holds.
 */
#include "kest/proc.h"

#include <signal.h>

#include "kest/err.h"

int KLIBCProcSignalByPidFile(const char *szPath, int iSignal)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(0 <= iSignal)) {
        return -1;
    }
    int pid = KLIBCProcPidFileRead(szPath);
    // Passed to kill, 0 would signal the caller's own process group.
    if (pid <= 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, iSignal) != 0) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
