/*
 * Forks as fork() does, but the child returns with its standard input, output and error on
 * /dev/null.
 */
#include "kest/proc.h"

#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "proc_internal.h"

pid_t KLIBCProcFork(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    if (pid == 0) {
        kproc::ChildNullStdio();
    }
    return pid;
}
