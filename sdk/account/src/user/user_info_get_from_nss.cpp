/*
 * Reads users from the system's passwd and shadow sources through the reentrant lookup calls. One
 * path builds a complete user object; the others copy single fields into outputs that may be null.
 * The passwd lookups share a growing buffer, and the structs they fill point into it, so it must
 * live until the strings are copied. A passwd entry is required, while the user and info lookups
 * fall back to defaults when shadow data cannot be had.
 */
#include <pwd.h>
#include <shadow.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account_nss.h"
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/user.h"
#include "user_internal.h"

// A lookup with a buffer of 4096 bytes doubled on ERANGE, 17 tries at most.
template <class L>
static int NssGrow(L lookup, std::vector<char> *buf)
{
    // Callers read the result as 0 for found, 1 for no entry, 2 for a failed lookup and 3 for too
    // many tries. With doubling, the 17th try has 4096 * 65536 bytes, which is 256 MiB.
    return kacct::NssGrow(lookup, buf, 4096, 17);
}

// The shadow-derived fields of a name-service user.
static void NssShadowFields(const struct spwd *sp, int32_t *pExpire, int32_t *pDisabled)
{
    *pExpire = int32_t(sp->sp_expire);
    // Both sides are days since 1970. On day 20000 a last change on day 19995 gives 5: a minimum
    // of 7 sets the flag, a minimum of 5 does not.
    long days = long(KPlatTime() / 86400) - sp->sp_lstchg;
    *pDisabled = days < sp->sp_min ? 1 : 0;
}

// A null name selects the lookup by uid; with a name given, uid is ignored.
int kuser::UserGetFromNss(const char *szName, uint32_t uid, KESTUSER **ppUser)
{
    if (!kacct::NssFileReady("/etc/passwd")) return -1;
    std::vector<char> pwBuf, spBuf;
    struct passwd pw, *ppw = nullptr;
    int lr = 0;
    int r = NssGrow(
        [&](char *b, size_t n) {
            // The call returns 0 with a null result when there is no such entry. That case becomes
            // -1 so that it can be told from success and from an error code.
            lr = szName ? kacct::Nss().getpwnam_r(szName, &pw, b, n, &ppw) : getpwuid_r(uid, &pw, b, n, &ppw);
            return lr != 0 ? lr : ppw == nullptr ? -1 : 0;
        },
        &pwBuf);
    if (r == 3) {
        if (szName)
            syslog(LOG_ERR, "%s:%d getpwnam_r failed. [%s]. Too many buffer needed.", KLIB_SRC, __LINE__, szName);
        else
            syslog(LOG_ERR, "%s:%d getpwuid_r failed. [%u]. Too many buffer needed.", KLIB_SRC, __LINE__, uid);
    }
    if (r != 0) {
        KLIB_ERR(r == 1 ? ERR_USER_NOT_FOUND : r == 2 ? ERR_CHILD_FAILED : ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct spwd sp, *psp = nullptr;
    // Without a shadow file to read, the user comes without its shadow fields.
    int s = !kacct::NssFileReady("/etc/shadow") ? 2
                                                 : NssGrow(
                                                       [&](char *b, size_t n) {
                                                           int e = getspnam_r(pw.pw_name, &sp, b, n, &psp);
                                                           return e != 0 ? e : psp == nullptr ? -1 : 0;
                                                       },
                                                       &spBuf);
    if (s == 3)
        syslog(LOG_ERR, "%s:%d getspnam_r failed. [%s]. Too many buffer needed.", KLIB_SRC, __LINE__, pw.pw_name);
    // These values stand whenever the shadow lookup gives no entry. Its failure does not fail the
    // call: the user is then built with a null password.
    int32_t expire = -1, disabled = 0;
    if (s == 0) NssShadowFields(&sp, &expire, &disabled);
    int ret = KESTUserAlloc(ppUser, pw.pw_name, s == 0 ? sp.sp_pwdp : nullptr, pw.pw_uid, pw.pw_gid, pw.pw_gecos,
                            pw.pw_dir, pw.pw_shell, expire, disabled, nullptr);
    // The buffer holds the password hash and sp points into it, so it is wiped only after the user
    // has been built.
    if (!spBuf.empty()) explicit_bzero(spBuf.data(), spBuf.size());
    return ret;
}

// Returns 1 when the entry was found, 0 when there is none and -1 on failure. Outputs are written
// only in the first case, and each may be null.
int KESTUserShadowGetFromNss(const char *szName, char *szPasswd, int cbPasswd, long *pLastChange, long *pMin,
                             long *pMax, long *pWarn, long *pInact, long *pExpire)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    if (!kacct::NssFileReady("/etc/shadow")) return -1;
    std::vector<char> buf(4096);
    struct spwd sp, *psp = nullptr;
    int e = getspnam_r(szName, &sp, buf.data(), buf.size(), &psp);
    int r = 0;
    if (e != 0) {
        // getspnam_r returns its error code, while %m prints errno, so the code is copied over
        // before logging.
        errno = e;
        syslog(LOG_ERR, "%s:%d getspnam_r [%s] failed. %m", KLIB_SRC, __LINE__, szName);
        KLIB_ERR(ERR_CHILD_FAILED);
        r = -1;
    } else if (psp != nullptr) {
        if (szPasswd != nullptr && cbPasswd > 0) std::snprintf(szPasswd, size_t(cbPasswd), "%s", sp.sp_pwdp);
        if (pLastChange) *pLastChange = sp.sp_lstchg;
        if (pMin) *pMin = sp.sp_min;
        if (pMax) *pMax = sp.sp_max;
        if (pWarn) *pWarn = sp.sp_warn;
        if (pInact) *pInact = sp.sp_inact;
        if (pExpire) *pExpire = sp.sp_expire;
        r = 1;
    }
    // Wiped on success and failure alike, since the buffer may hold a password hash.
    explicit_bzero(buf.data(), buf.size());
    return r;
}

// Gecos, home, shell, disabled and expiry of a found entry into the outputs given.
static void NssInfoOut(const struct passwd *pw, char *szGecos, int cbGecos, char *szHome, int cbHome, char *szShell,
                       int cbShell, int *pDisabled, long *pExpire)
{
    // snprintf cuts a string that is too long and still terminates it, so a short buffer is not
    // reported.
    if (szGecos && cbGecos > 0) std::snprintf(szGecos, size_t(cbGecos), "%s", pw->pw_gecos);
    if (szHome && cbHome > 0) std::snprintf(szHome, size_t(cbHome), "%s", pw->pw_dir);
    if (szShell && cbShell > 0) std::snprintf(szShell, size_t(cbShell), "%s", pw->pw_shell);
    // Leaving early spares the shadow read when neither of its results is wanted.
    if (pDisabled == nullptr && pExpire == nullptr) return;
    int disabled = 0;
    // Without a readable shadow entry the expiry stays at 100000 and disabled at 0, and the caller
    // still succeeds. An expiry taken from an entry replaces the default as it is.
    long expire = 100000, lst = 0, min = 0;
    if (KESTUserShadowGetFromNss(pw->pw_name, nullptr, 0, &lst, &min, nullptr, nullptr, nullptr, &expire) == 1)
        disabled = long(KPlatTime() / 86400) - lst < min ? 1 : 0;
    if (pDisabled) *pDisabled = disabled;
    if (pExpire) *pExpire = expire;
}

// Returns 1 when found and -1 otherwise. An unknown name is an error here, with ERR_USER_NOT_FOUND
// set.
int KESTUserInfoGetFromNssByName(const char *szName, uint32_t *pUid, uint32_t *pGid, char *szGecos, int cbGecos,
                                 char *szHome, int cbHome, char *szShell, int cbShell, int *pDisabled, long *pExpire)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    if (!kacct::NssFileReady("/etc/passwd")) return -1;
    std::vector<char> buf;
    struct passwd pw, *ppw = nullptr;
    int r = NssGrow(
        [&](char *b, size_t n) {
            int e = kacct::Nss().getpwnam_r(szName, &pw, b, n, &ppw);
            return e != 0 ? e : ppw == nullptr ? -1 : 0;
        },
        &buf);
    if (r == 3) syslog(LOG_ERR, "%s:%d getpwnam_r failed. [%s]. Too many buffer needed.", KLIB_SRC, __LINE__, szName);
    if (r != 0) {
        KLIB_ERR(r == 1 ? ERR_USER_NOT_FOUND : r == 2 ? ERR_CHILD_FAILED : ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (pUid) *pUid = pw.pw_uid;
    if (pGid) *pGid = pw.pw_gid;
    // pw's strings lie in buf, so they are copied out before it goes out of scope.
    NssInfoOut(&pw, szGecos, cbGecos, szHome, cbHome, szShell, cbShell, pDisabled, pExpire);
    return 1;
}

// Returns 1 when found, 0 for an unknown uid and -1 on failure, so callers must tell 0 from an
// error, unlike with the lookup by name.
int KESTUserInfoGetFromNssByUid(uint32_t uid, char *szName, int cbName, uint32_t *pGid, char *szGecos, int cbGecos,
                                char *szHome, int cbHome, char *szShell, int cbShell, int *pDisabled, long *pExpire)
{
    if (!kacct::NssFileReady("/etc/passwd")) return -1;
    std::vector<char> buf;
    struct passwd pw, *ppw = nullptr;
    // Kept outside the lambda because the growing lookup returns only its own result code, and the
    // log line below needs the system's error.
    int e = 0;
    // Grown on ERANGE: a long entry before the uid's own is no failure.
    int r = NssGrow(
        [&](char *b, size_t n) {
            e = getpwuid_r(uid, &pw, b, n, &ppw);
            return e != 0 ? e : ppw == nullptr ? -1 : 0;
        },
        &buf);
    // No entry is a plain answer: no error is set here and no output is touched.
    if (r == 1) return 0;
    if (r != 0) {
        if (r == 2) {
            errno = e;
            syslog(LOG_ERR, "%s:%d getpwuid_r [%u] failed. %m", KLIB_SRC, __LINE__, uid);
        } else if (r == 3) {
            syslog(LOG_ERR, "%s:%d getpwuid_r failed. [%u]. Too many buffer needed.", KLIB_SRC, __LINE__, uid);
        }
        KLIB_ERR(r == 2 ? ERR_CHILD_FAILED : ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (pGid) *pGid = pw.pw_gid;
    NssInfoOut(&pw, szGecos, cbGecos, szHome, cbHome, szShell, cbShell, pDisabled, pExpire);
    if (szName && cbName > 0) std::snprintf(szName, size_t(cbName), "%s", pw.pw_name);
    return 1;
}
