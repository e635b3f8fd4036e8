#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kestcore/proc_run.h"
#include "keststorage/storage_text.h"

uint64_t KESTFSGetDirSize(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", KLIB_SRC, __LINE__);
        return 0;
    }
    // The path goes as one argument after "--": no shell, and a leading '-'
    // is never an option. No time limit: large trees take long.
    kproc::RunSpec job;
    job.szProg = "/usr/bin/du";
    job.argv = {"du", "-slk", "--", szPath};
    std::string cmd = job.argv[0];
    for (size_t i = 1; i < job.argv.size(); ++i)
        cmd += " " + job.argv[i];
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0 && r.code == ERR_EXEC_FAILED) {
        syslog(LOG_ERR, "%s(%d)Cannot allocate memory for 'popen'", KLIB_SRC, __LINE__);
        return 0;
    }
    if (r.status < 0)
        syslog(LOG_ERR, "%s(%d)Cannot close file stream", KLIB_SRC, __LINE__);
    // du's status is not looked at: it prints the total even past unreadable folders.
    std::string line = r.out.substr(0, r.out.find('\n'));
    if (line.empty()) {
        syslog(LOG_ERR, "%s(%d)failed to get string from popen(%s)", KLIB_SRC, __LINE__, cmd.c_str());
        return 0;
    }
    uint64_t kib = 0;
    if (!kstor::DuLineParse(line, &kib) || kib > UINT64_MAX / 1024) {
        syslog(LOG_ERR, "%s(%d)failed to get size by popen(%s), maybe error occurred, result=%s", KLIB_SRC,
               __LINE__, cmd.c_str(), line.c_str());
        return 0;
    }
    return kib * 1024;
}
