#include "kest/plugin.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/proc.h"
#include "plugin_internal.h"
#include "proc_internal.h"

namespace {

const char kPluginPath[] =
    "/sbin:/bin:/usr/sbin:/usr/bin:/usr/kest/sbin:/usr/kest/bin:/usr/local/sbin:/usr/local/bin";

// The environment of the plug-ins: one variable per argument, then PATH (no
// argument may be named so). A name put into the hash behind
// KLIBCPluginSetArg's back that could change how a root shell or the loader
// behaves is left out, and costs no plug-in its run. Built as one array:
// setenv searches the whole environment for each name, and a batch of
// thousands of items passes tens of thousands of arguments.
bool SetEnvironment(const KLIBPLUGINCOMMONDATA *pData)
{
    // The child's own until it ends.
    static std::vector<std::string> vars;
    static std::vector<char *> env;
    if (pData->pArgHash != nullptr) {
        KLIBSZLIST *pNames = KLIBCSzListAlloc(1024);
        if (pNames == nullptr) {
            return false;
        }
        bool ok = KLIBCSzHashEnumKey(pData->pArgHash, &pNames) >= 0;
        for (int i = 0; ok && i < pNames->nItem; ++i) {
            const char *szName = KLIBCSzListGet(pNames, i);
            const char *szValue = KLIBCSzHashGetValue(pData->pArgHash, szName);
            if (!kplugin::ArgNameOk(szName)) {
                syslog(LOG_ERR, "%s:%d Plugin argument name refused", KLIB_SRC, __LINE__);
                continue;
            }
            ok = szValue != nullptr;
            if (ok) vars.push_back(std::string(szName) + "=" + szValue);
        }
        KLIBCSzListFree(pNames);
        if (!ok) {
            return false;
        }
    }
    vars.push_back(std::string("PATH=") + kPluginPath);
    for (std::string &v : vars) env.push_back(v.data());
    env.push_back(nullptr);
    environ = env.data();
    return true;
}

// Runs in the forked child: every plug-in in list order, each under its limit.
[[noreturn]] void RunPlugins(int phase, const KLIBPLUGINCOMMONDATA *pData)
{
    if (!SetEnvironment(pData)) {
        _exit(1);
    }
    const char *szPhase = phase == 4 ? "--pre" : "--post";
    const int n = pData->pPluginList ? pData->pPluginList->nItem : 0;
    for (int i = 0; i < n; ++i) {
        const char *szPath = KLIBCSzListGet(pData->pPluginList, i);
        int result = -1;
        if (szPath == nullptr) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
        } else if (!KLIBCFileIsRegular(szPath)) {
            KLIB_ERR(ERR_NOT_EXIST);
        } else if (!kplugin::Trusted(szPath)) {
            // Changed since it was found: it may no longer be root's own.
            KLIB_ERR(ERR_ACCESS_DENIED);
        } else {
            result = KLIBCProcTimedExecWithEnv(2, szPath, szPhase, nullptr);
        }
        if (result < 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute service plugin script (%s %d) [0x%04X %s:%d]",
                   KLIB_SRC, __LINE__, kplugin::OrNull(szPath), phase, KLIBCErrGet(),
                   kplugin::OrNull(KLIBCErrGetFile()), KLIBCErrGetLine());
        }
    }
    _exit(0);
}

int Run(int phase, const KLIBPLUGINCOMMONDATA *pData)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pData) || !KLIB_ARG_OK(4 == phase || 5 == phase)) {
        return -1;
    }
    // No plug-in: nothing to run a child for.
    if (pData->fInit == 0 || pData->pPluginList == nullptr || pData->pPluginList->nItem == 0) {
        return 0;
    }
    kproc::SigchldDefault sigchld;
    pid_t pid = KLIBCProcFork();
    if (pid < 0) {
        KLIB_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    if (pid == 0) {
        RunPlugins(phase, pData);
    }
    int status = 0;
    if (kproc::WaitPid(pid, &status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    return 0;
}

}  // namespace

int KLIBCPluginAction(int phase, KLIBPLUGINCOMMONDATA *pData)
{
    const unsigned int entryCode = KLIBCErrGet();
    int result = Run(phase, pData);
    if (result < 0) {
        syslog(LOG_ERR, "%s:%d Plugin action Failed [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), kplugin::OrNull(KLIBCErrGetFile()), KLIBCErrGetLine());
    }
    KLIB_ERR(entryCode);
    return result;
}
