#include "kest/proc.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "proc_internal.h"

int KLIBCProcForkNoWaitChild(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid > 0) {
        // Only our own intermediate child: other children of the caller are
        // the caller's to reap.
        int status = 0;
        kproc::WaitPid(pid, &status);
        return 1;
    }
    pid_t grandchild = fork();
    if (grandchild < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", KLIB_SRC, __LINE__, err);
        _exit(-1);
    }
    if (grandchild > 0) {
        _exit(0);
    }
    KPlatSleep(1);
    kproc::ChildNullStdio();
    return 0;
}
