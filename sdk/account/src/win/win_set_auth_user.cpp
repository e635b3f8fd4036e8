/*
 * Runs net setauthuser with a user and password handed over through a CredFile, which must be
 * created before its path and feed are used. Nothing is returned, so failures show only in the log
 * or the error code.
 */
#include <syslog.h>

#include <new>

#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_cred.h"
#include "win_internal.h"

void WINISetAuthUser(const char *szDomain, const char *szUser, const char *szPass)
{
    if (szDomain == nullptr || szUser == nullptr || szPass == nullptr) {
        syslog(LOG_ERR, "set auth user parameter fail");
        return;
    }
    try {
        kwin::CredFile cred;
        if (uint32_t e = cred.Create(szUser, szPass)) {
            KLIB_ERR(e);
            syslog(LOG_ERR, "set auth user parameter fail");
            return;
        }
        kproc::RunSpec job;
        job.szProg = kwin::kNet;
        // The arguments carry the credential path, not the password, so the failure message can
        // print them.
        job.argv = {kwin::kNet, "setauthuser", "-A", cred.Path()};
        cred.Feed(&job);
        kproc::RunResult r = kproc::RunCapture(job);
        // Wiped only after the child has finished with its input.
        if (job.stdinText) kwin::Wipe(&*job.stdinText);
        if (r.status != 0)
            syslog(LOG_ERR, "%s:%d %s fail [%d]", KLIB_SRC, __LINE__, kwin::JoinArgv(job.argv).c_str(), r.status);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
}
