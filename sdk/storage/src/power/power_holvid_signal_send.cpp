#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/power.h"
#include "kest/proc.h"

// Whether the process is holvid: a pid file left behind names whatever
// process got that pid later.
static bool PidIsHolvid(int pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr)
        return false;
    char name[32] = {};
    bool read = fgets(name, sizeof name, fp) != nullptr;
    fclose(fp);
    return read && strcmp(name, "holvid\n") == 0;
}

int KESTHolvidSignalSend(int iSignal)
{
    int pid = KLIBCProcPidFileRead(SZF_HOLVID_PID);
    if (pid < 1 || !PidIsHolvid(pid))
        return 0; // holvid does not run
    if (kill(pid, iSignal) != 0) {
        if (errno == ESRCH)
            return 0; // it ended meanwhile
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
