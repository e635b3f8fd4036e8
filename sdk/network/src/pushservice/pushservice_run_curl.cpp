/*
 * Runs curl once and judges it by what it leaves behind: the first reply line goes to szReply, and
 * 0 is returned only for status 200. The arguments must make curl write its headers to
 * szHeaderFile, since the status is read from there.
 */
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/pushservice.h"
#include "notify_internal.h"

int PushserviceRunCurl(const char *const *argv, const char *szBody, const char *szHeaderFile, char *szReply,
                       int cbReply)
{
    if (argv == nullptr || argv[0] == nullptr || szHeaderFile == nullptr || szReply == nullptr || cbReply <= 0) {
        syslog(LOG_ERR, "Parameter error.");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // An earlier attempt's status must not count for this one.
    int fd = open(szHeaderFile, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) close(fd);

    kproc::RunSpec job;
    job.szProg = "/usr/kest/bin/curl";
    std::string shown = job.szProg;
    for (const char *const *a = argv; *a != nullptr; ++a) job.argv.emplace_back(*a);
    // Goes through stdin, which keeps the body out of the process list.
    if (szBody != nullptr) job.stdinText = szBody;
    job.ulSec = 60;
    kproc::RunResult r = kproc::RunCapture(job);
    // Only a negative status stops here; a curl that ran but exited with an error is judged by its
    // reply and headers.
    if (r.status < 0) {
        // The program and the address only: the fields may hold secrets.
        syslog(LOG_ERR, "Failed to pipe %s %s", shown.c_str(), job.argv.back().c_str());
        KLIB_ERR(r.code);
        return -1;
    }
    std::string reply;
    if (!knotify::ReplyLine(r.out, size_t(cbReply), &reply)) {
        syslog(LOG_ERR, "fgets failed.");
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    // Filled before the status check, so the caller can read the reply even when -1 follows.
    std::snprintf(szReply, size_t(cbReply), "%s", reply.c_str());
    return get_curl_status(szHeaderFile) == 200 ? 0 : -1;
}
