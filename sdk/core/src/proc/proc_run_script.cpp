#include "kestcore/proc_run.h"

#include <fcntl.h>
#include <unistd.h>

#include "kest/err.h"

int kproc::RunScript(const char *szProg, std::initializer_list<const char *> args, uint32_t *pCode)
{
    uint32_t code = 0;
    int status = -1;
    // Output goes to /dev/null through our own descriptor: a pipe would be
    // held by any daemon the script leaves running.
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (szProg == nullptr || fdNull < 0) {
        code = szProg == nullptr ? ERR_BAD_PARAMETERS : ERR_EXEC_FAILED;
    } else {
        RunSpec job;
        job.szProg = szProg;
        job.argv.emplace_back(szProg);
        for (const char *arg : args) {
            if (arg == nullptr) break;
            job.argv.emplace_back(arg);
        }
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
