/*
 * Returns 1 when FindByName yields a pid; an unreadable /proc gives 0.
 */
#include "kest/proc.h"

#include <vector>

#include "proc_internal.h"

int KLIBCProcIsRunning(const char *szName)
{
    if (szName == nullptr) {
        return 0;
    }
    std::vector<int> pids;
    return kproc::FindByName(szName, pids) && !pids.empty() ? 1 : 0;
}
