#include <signal.h>

#include <vector>

#include "kest/proc.h"
#include "service_daemon.h"

// A pid file holding "-1" or a stale pid must not signal every process or a
// stranger, as "kill -HUP `cat file`" did.
int kservice::HupPidFile(const char *szPidFile, const char *szName)
{
    int pid = KLIBCProcPidFileRead(szPidFile);
    if (pid <= 1) return -1;
    if (szName != nullptr) {
        std::vector<int> pids(256);
        int n = KLIBCProcPs(szName, pids.data(), int(pids.size()));
        if (n > int(pids.size())) {
            pids.resize(size_t(n) + 64);
            n = KLIBCProcPs(szName, pids.data(), int(pids.size()));
        }
        bool ours = false;
        for (int i = 0; i < n && i < int(pids.size()); ++i) ours = ours || pids[size_t(i)] == pid;
        if (!ours) return -1;
    }
    return kill(pid, SIGHUP) == 0 ? 0 : -1;
}
