/*
 * Asks wbinfo -D for the SID of the domain that WINIQuery1 reports. It returns 1 with the SID in
 * szSID, 0 when either flag from that query is off, and -1 on failure. szSID is written only in
 * the first case, so a caller must not read it after 0.
 */
#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "kestcore/proc_run.h"
#include "win_internal.h"

int KESTDomainSidGet(char *szSID, int cbSID)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szSID) || !KLIB_ARG_OK(0 < cbSID)) return -1;
    char domain[256] = "";
    int fDomain = 0, fSmb = 0;
    if (WINIQuery1(domain, sizeof domain, &fDomain, &fSmb) != 0) return -1;
    if (!fDomain || !fSmb) return 0;
    // The domain becomes an argument of wbinfo, so it is checked before the command is built.
    if (!kwin::ArgWordOk(domain)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        kproc::RunSpec job;
        job.szProg = kwin::kWbinfo;
        job.argv = {kwin::kWbinfo, "-D", domain};
        kproc::RunResult r = kproc::RunCapture(job);
        if (r.status < 0 || r.status == 255) {
            syslog(LOG_ERR, "%s:%d Execute %s failed!", KLIB_SRC, __LINE__, kwin::JoinArgv(job.argv).c_str());
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        std::string_view sid;
        if (!kwin::DomainSidParse(r.out, &sid)) {
            KLIB_ERR(ERR_DOMAIN_SID);
            return -1;
        }
        // The NUL needs a byte too: a SID of 40 characters needs a cbSID of at least 41.
        if (sid.size() >= size_t(cbSID)) {
            KLIB_ERR(ERR_NO_SPACE);
            return -1;
        }
        if (!sid.empty()) std::memcpy(szSID, sid.data(), sid.size());
        szSID[sid.size()] = '\0';
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
