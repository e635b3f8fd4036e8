#include "kestcore/proc_run.h"

#include <fcntl.h>
#include <unistd.h>

#include "kest/err.h"

int kproc::RunScript(const char *szProg, std::span<const char *const> args, uint32_t *pCode)
{
    uint32_t code = 0;
    int status = -1;
    size_t n = 0;
    while (n < args.size() && args[n] != nullptr) ++n;
    const bool ok = szProg != nullptr && n + 1 <= kRunScriptWords;
    // Output goes to /dev/null through our own descriptor: a pipe would be
    // held by any daemon the script leaves running.
    int fdNull = ok ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (!ok) {
        code = ERR_BAD_PARAMETERS;
    } else if (fdNull < 0) {
        code = ERR_EXEC_FAILED;
    } else {
        RunSpec job;
        job.szProg = szProg;
        job.argv.emplace_back(szProg);
        for (size_t i = 0; i < n; ++i) job.argv.emplace_back(args[i]);
        job.fdOut = fdNull;
        job.fdErr = fdNull;
        job.fExecEnv = true;
        RunResult r = RunCapture(job);
        close(fdNull);
        status = r.status;
        code = r.code;
        if (status == 255) {
            // The child could not exec the script (or the script says so).
            status = -1;
            code = ERR_EXEC_FAILED;
        }
    }
    if (pCode != nullptr) *pCode = status < 0 ? code : 0;
    return status;
}

int kproc::RunScript(const char *szProg, std::initializer_list<const char *> args, uint32_t *pCode)
{
    return RunScript(szProg, std::span<const char *const>(args.begin(), args.size()), pCode);
}
