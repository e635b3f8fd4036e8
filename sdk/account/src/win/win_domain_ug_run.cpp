/*
 * Runs a list command with its output going to a file, and succeeds only when the command exits
 * with 0 and the file is not empty. A failed run leaves the file behind, so removing it is the
 * caller's part.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "kestcore/file_lines.h"
#include "kestcore/proc_run.h"
#include "win_cred.h"
#include "win_internal.h"

int WINIDomainUGRun(const char *const argv[], const char *szOutFile, int fStderr)
{
    return kwin::DomainUGRunCred(argv, szOutFile, fStderr, nullptr);
}

int kwin::DomainUGRunCred(const char *const argv[], const char *szOutFile, int fStderr, const CredFile *pCred)
{
    if (argv == nullptr || argv[0] == nullptr || szOutFile == nullptr) {
        syslog(LOG_ERR, "%s:%d invalid parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // O_TRUNC drops what an earlier attempt wrote, so lists from two servers never mix.
    kfile::Fd out(open(szOutFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    try {
        kproc::RunSpec job;
        job.szProg = argv[0];
        for (const char *const *a = argv; *a != nullptr; ++a) job.argv.emplace_back(*a);
        job.fdOut = out.get();
        job.fdErr = fStderr ? out.get() : -1;
        if (pCred != nullptr) pCred->Feed(&job);
        kproc::RunResult r = kproc::RunCapture(job);
        // Feed may have put the credentials into the job's stdin text, which is not needed once
        // the run is over.
        if (job.stdinText) Wipe(&*job.stdinText);
        if (r.status != 0) {
            // A negative status comes with RunCapture's own error code; a nonzero exit gets the
            // general one.
            KLIB_ERR(r.status < 0 ? r.code : ERR_CHILD_FAILED);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct stat st;
    if (fstat(out.get(), &st) != 0 || st.st_size <= 0) {
        syslog(LOG_ERR, "%s:%d get domain user or group fail, get empty list", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}
