/*
 * Signals up to 256 processes of a name, then looks the name up again and sends SIGKILL to those
 * found.
 */
#include "kest/proc.h"

#include <signal.h>

#include <algorithm>

#include "kest/err.h"
#include "kest/plat_time.h"

int KLIBCProcKill(const char *szName, int fForce)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) {
        return -1;
    }
    int pids[256];
    int n = KLIBCProcPs(szName, pids, 256);
    if (n < 0) {
        return -1;
    }
    // KLIBCProcPs returns the full match count, which may exceed the array: 300 matches leave 256
    // to signal.
    int found = std::min(n, 256);
    for (int i = 0; i < found; ++i) {
        if (pids[i] > 0) {
            kill(pids[i], fForce ? SIGKILL : SIGTERM);
        }
    }
    if (!fForce) {
        KPlatUSleep(100000);
    }
    // Whatever is still there after the grace time is killed.
    int m = KLIBCProcPs(szName, pids, 256);
    if (m < 0) {
        return -1;
    }
    for (int i = 0; i < std::min(m, 256); ++i) {
        if (pids[i] > 0) {
            kill(pids[i], SIGKILL);
        }
    }
    return found;
}
