#include <new>

#include "kestcore/proc_run.h"
#include "net_internal.h"

std::vector<std::string> knet::NmbLookup(const char *szHost)
{
    // Only a plain NetBIOS name reaches the tool: no option, no odd bytes.
    if (szHost == nullptr || !NmbHostValid(szHost)) return {};
    try {
        kproc::RunSpec job;
        job.szProg = "/usr/kest/bin/nmblookup";
        job.argv = {"nmblookup", szHost};
        job.ulSec = 30;
        kproc::RunResult r = kproc::RunCapture(job);
        if (r.status != 0) return {};
        return NmbAddrsParse(r.out, szHost);
    } catch (const std::bad_alloc &) {
        return {};
    }
}
