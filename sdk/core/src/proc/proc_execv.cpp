/*
 * Runs a program in a forked child with standard streams on /dev/null and, if fWait is set,
 * returns its exit status.
 */
#include "kest/proc.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_internal.h"

int KLIBCProcExecv(const char *szPath, char *const argv[], int fWait)
{
    if (szPath == nullptr || argv == nullptr) {
        return -1;
    }
    kproc::SigchldDefault sigchld;
    pid_t pid = fork();
    if (pid == 0) {
        kproc::ChildNullStdio();
        execv(szPath, argv);
        // A failed execv ends the child by signal, so a waiting caller gets -1.
        abort();
    }
    if (pid < 0) {
        return -1;
    }
    if (!fWait) {
        return 0;
    }
    int status = 0;
    if (kproc::WaitPid(pid, &status) < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
