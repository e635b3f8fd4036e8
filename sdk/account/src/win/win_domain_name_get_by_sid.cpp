/*
 * Turns a SID into an account name by running wbinfo -s and parsing what it prints. The name is
 * copied out only when it fits whole, so a failure leaves szName as it was.
 */
#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "kestcore/proc_run.h"
#include "win_internal.h"

int KESTDomainNameGetBySid(const char *szSid, char *szName, int cbName)
{
    // Only a SID's own characters reach wbinfo: no option, no odd bytes.
    if (szSid == nullptr || szName == nullptr || cbName <= 0 || !kwin::SidOk(szSid)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        kproc::RunSpec job;
        job.szProg = kwin::kWbinfo;
        job.argv = {kwin::kWbinfo, "-s", szSid};
        kproc::RunResult r = kproc::RunCapture(job);
        // Other nonzero exit statuses go on to the parser, which decides from the output.
        if (r.status < 0 || r.status == 255) {
            syslog(LOG_ERR, "%s:%d %s fail.", KLIB_SRC, __LINE__, kwin::JoinArgv(job.argv).c_str());
            KLIB_ERR(ERR_EXEC_FAILED);
            return -1;
        }
        // A view holds no bytes of its own, so the name is copied into szName while r is still
        // alive.
        std::string_view name;
        if (!kwin::SidNameParse(r.out, &name)) {
            syslog(LOG_ERR, "%s:%d Get name fail. sid=%s", KLIB_SRC, __LINE__, szSid);
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        // A cut name could name another account.
        if (name.size() >= size_t(cbName)) {
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        // An empty view may hold a null pointer, which memcpy must not be given.
        if (!name.empty()) std::memcpy(szName, name.data(), name.size());
        szName[name.size()] = '\0';
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
