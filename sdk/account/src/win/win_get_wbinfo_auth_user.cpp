/*
 * Gets the stored query account by running net getauthuser and splitting its output into domain,
 * user and password. Each part goes whole into its buffer or the call fails. The buffers count
 * only after a return of 0: when the password does not fit, the domain and user are already
 * written.
 */
#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "kestcore/proc_run.h"
#include "win_internal.h"

// Copies a part with its NUL when it fits.
static bool AuthPartPut(std::string_view v, char *buf, int cb)
{
    // One byte is kept for the NUL: with a cb of 129, 128 characters fit and 129 are refused.
    if (v.size() >= size_t(cb)) return false;
    if (!v.empty()) std::memcpy(buf, v.data(), v.size());
    buf[v.size()] = '\0';
    return true;
}

int KESTWinGetWbinfoAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPass,
                             int cbPass)
{
    if (szDomain == nullptr || szUser == nullptr || szPass == nullptr || cbDomain <= 0 || cbUser <= 0 ||
        cbPass <= 0) {
        syslog(LOG_ERR, "%s:%d get auth user parameter fail", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Declared outside the try block so that the wipe at the end can still reach the output.
    kproc::RunResult r;
    try {
        kproc::RunSpec job;
        job.szProg = kwin::kNet;
        job.argv = {kwin::kNet, "getauthuser"};
        r = kproc::RunCapture(job);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int result = -1;
    kwin::AuthParts parts;
    if (r.status < 0 || r.status == 255) {
        syslog(LOG_ERR, "%s:%d get auth user fail", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_EXEC_FAILED);
    } else if (!kwin::AuthLineParse(r.out, &parts)) {
        syslog(LOG_ERR, "%s:%d verify auth user fail", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_NOT_FOUND);
    } else if (!AuthPartPut(parts.domain, szDomain, cbDomain)) {
        syslog(LOG_ERR, "%s:%d get auth user, domain buffer size not enough", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
    } else if (!AuthPartPut(parts.user, szUser, cbUser)) {
        syslog(LOG_ERR, "%s:%d get auth user, user buffer size not enough", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
    } else if (!AuthPartPut(parts.pass, szPass, cbPass)) {
        syslog(LOG_ERR, "%s:%d get auth user, pass buffer size not enough", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
    } else {
        result = 0;
    }
    // The output may hold the password, so success and failure both pass here, after the parts
    // have been copied out.
    kwin::Wipe(&r.out);
    return result;
}
