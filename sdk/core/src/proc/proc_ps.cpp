/*
 * Copies the ascending pids from FindByName into the caller's array.
 */
#include "kest/proc.h"

#include <vector>

#include "kest/err.h"
#include "proc_internal.h"

int KLIBCProcPs(const char *szName, int *pPid, int cPid)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(0 <= cPid) ||
        !KLIB_ARG_OK(0 == cPid || KLIB_NULL != pPid)) {
        return -1;
    }
    std::vector<int> pids;
    if (!kproc::FindByName(szName, pids)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    for (size_t i = 0; i < pids.size() && i < static_cast<size_t>(cPid); ++i) {
        pPid[i] = pids[i];
    }
    // The full count, not the number stored: 5 matches with cPid 2 fill two entries and return 5.
    return static_cast<int>(pids.size());
}
