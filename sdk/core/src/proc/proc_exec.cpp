/*
 * Runs a program with up to four arguments, waits for it and returns its exit code, or -1 on
 * failure. szProg must be a path, since execv does not search PATH.
 */
#include "kest/proc.h"

#include <sys/wait.h>
#include <unistd.h>

#include "kest/err.h"
#include "proc_internal.h"

int KLIBCProcExec(const char *szProg, const char *szArg1, const char *szArg2,
                  const char *szArg3, const char *szArg4)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szProg)) {
        return -1;
    }
    // The arguments end at the first NULL.
    const char *argv[6] = {szProg, nullptr, nullptr, nullptr, nullptr, nullptr};
    const char *args[4] = {szArg1, szArg2, szArg3, szArg4};
    for (int i = 0; i < 4 && args[i] != nullptr; ++i) {
        argv[i + 1] = args[i];
    }

    int result = -1;
    {
        kproc::SigchldDefault sigchld;
        pid_t pid = fork();
        if (pid == 0) {
            kproc::ChildPrepare(true);
            execv(szProg, const_cast<char *const *>(argv));
            // A failed execv reaches the caller as 255, the same as a program that exits with 255.
            _exit(255);
        }
        if (pid > 0) {
            int status = 0;
            if (kproc::WaitPid(pid, &status) < 0) {
                // ECHILD means there is no child left to wait for, so its exit code is lost and
                // counts as 0. A child killed by a signal leaves result at -1.
                result = errno == ECHILD ? 0 : -1;
            } else if (WIFEXITED(status)) {
                result = WEXITSTATUS(status);
            }
        }
    }
    if (result < 0) {
        KLIB_ERR(ERR_CHILD_FAILED);
    }
    return result;
}
