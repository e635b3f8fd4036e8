/*
 * Logs in to a realm with kinit and judges the result by its error output: no error line means
 * success. Each attempt writes the Kerberos configuration, then runs the clock sync, then kinit,
 * since kinit depends on both. With fWithAddr a first failure leads to a second attempt, whose
 * configuration turns the DNS lookup of controllers off if servers are listed.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "kestcore/file_rewrite.h"
#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

namespace {

constexpr const char *kKrbStep = "WINIDoKrb5Login";
constexpr const char *kSyncTime = "/usr/kest/bin/kestsyncdctime";
constexpr const char *kKinit = "/usr/kest/sbin/kinit";

// kinit's first error line ("" for none); -1 when it could not be run.
int Kinit(const KESTWINJOIN &join, std::string *pLine)
{
    // Its error output goes to a file nobody else can open.
    char tmpl[] = "/tmp/kinit.XXXXXX";
    int errFd = mkostemp(tmpl, O_CLOEXEC);
    if (errFd < 0) return -1;
    // The open descriptor keeps the file alive without its name, so it vanishes on close even if
    // the process is killed.
    unlink(tmpl);
    int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    kproc::RunSpec job;
    job.szProg = kKinit;
    job.argv = {kKinit, std::string(join.szUser) + "@" + join.szRealm};
    // The password on stdin, as typed: never on argv, never through echo.
    job.stdinText = std::string(join.szPass) + "\n";
    job.fdOut = nullFd;
    job.fdErr = errFd;
    kproc::RunResult r = kproc::RunCapture(job);
    kwin::Wipe(&*job.stdinText);
    if (nullFd >= 0) close(nullFd);
    // Other exit statuses, 1 among them, count as having run; the caller then decides by the error
    // line.
    if (r.status < 0 || r.status == 255) {
        close(errFd);
        return -1;
    }
    char buf[1024];
    // kinit shares this file offset and its writes moved it to the end, so a plain read would find
    // nothing; pread starts at 0.
    ssize_t n = pread(errFd, buf, sizeof buf - 1, 0);
    close(errFd);
    std::string_view out(buf, n > 0 ? size_t(n) : 0);
    std::string_view line;
    pLine->clear();
    if (kwin::FirstLine(out, &line)) pLine->assign(line);
    return 0;
}

} // namespace

int WINIDoKrb5Login(const KESTWINJOIN *pJoin, int fWithAddr)
{
    // The password goes to kinit as one line, so a line break inside it would cut it short.
    if (pJoin == nullptr || pJoin->szUser == nullptr || pJoin->szPass == nullptr ||
        kfile::HasLineBreak(pJoin->szUser) || kfile::HasLineBreak(pJoin->szPass)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (KESTWinCreateKrb5Conf(pJoin, fWithAddr, attempt == 0 ? 1 : 0) != 1) {
                syslog(LOG_ERR, "%s:%d can't create krb5 conf", KLIB_SRC, __LINE__);
                WINIState1Set(kKrbStep, "Error System.");
                return -1;
            }
            // KESTWinCreateKrb5Conf lets an empty realm through without calling RealmOk, so the
            // check is made here before the realm becomes an argument.
            if (kwin::RealmOk(pJoin->szRealm)) {
                int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
                kproc::RunSpec sync;
                sync.szProg = kSyncTime;
                sync.argv = {kSyncTime, pJoin->szRealm};
                sync.fdOut = nullFd;
                sync.fdErr = nullFd;
                kproc::RunCapture(sync); // the clock follows the controller; its status is not looked at
                if (nullFd >= 0) close(nullFd);
            }
            std::string line;
            if (Kinit(*pJoin, &line) != 0) {
                syslog(LOG_ERR, "%s:%d %s fail", KLIB_SRC, __LINE__, kKinit);
                WINIState1Set(kKrbStep, "Error System.");
                return -1;
            }
            if (line.empty()) {
                syslog(LOG_ERR, "%s:%d kinit success", KLIB_SRC, __LINE__);
                return 0;
            }
            // Without fWithAddr the server list stays empty and the lookup stays on, so a second
            // attempt would write the same configuration; only a login with addresses is retried.
            if (attempt == 0 && fWithAddr) continue;
            syslog(LOG_ERR, "%s:%d kinit failed %s", KLIB_SRC, __LINE__, line.c_str());
            WINIState1Set(kKrbStep, line.c_str());
            return -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return -1;
}
