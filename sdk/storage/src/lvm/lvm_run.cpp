/*
 * Runs the LVM command-line tools for the other sources: listings are captured, removals report
 * only a status.
 */
#include "kest/err.h"
#include "kest/proc.h"
#include "kestcore/proc_run.h"
#include "lvm_internal.h"

namespace klvm {

std::string CommandText(const Argv &argv)
{
    std::string text;
    for (const std::string &arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

// *pOut is written only on success. Exit status 255 counts as not run, while other non-zero exits
// still hand over their text.
uint32_t ListingRun(const Argv &argv, std::string *pOut)
{
    kproc::RunSpec job;
    job.szProg = argv[0].c_str();
    job.argv = argv;
    job.cbMax = 1024 * 1024;
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0)
        return r.code != 0 ? r.code : ERR_EXEC_FAILED;
    if (r.status == 255)
        return ERR_EXEC_FAILED;
    if (r.fTruncated)
        return ERR_BUFFER_TOO_SMALL;
    *pOut = std::move(r.out);
    return 0;
}

// argv must hold at least the program; only four arguments after it are passed on, and unused
// slots stay null.
int RemovalRun(const Argv &argv)
{
    const char *args[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 1; i < argv.size() && i <= 4; ++i)
        args[i - 1] = argv[i].c_str();
    return KLIBCProcExec(argv[0].c_str(), args[0], args[1], args[2], args[3]);
}

}  // namespace klvm
