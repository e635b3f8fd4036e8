#include "kest/proc.h"

#include <signal.h>

#include <cerrno>

int KLIBCProcIsPidAlive(pid_t pid)
{
    // 0 and negative values name process groups, not a process.
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
