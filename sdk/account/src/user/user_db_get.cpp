/*
 * Looks up one user by key and builds a KESTUSER from up to three trees. The passwd line is read
 * first and names the user; a name that is not local is answered from that line alone. A local
 * user also needs a shadow line, while the row with mail and privilege may be absent. Raw lines
 * and unpack buffers belong to the lookup, which frees them, and those with the password hash are
 * wiped on the way out.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/str.h"
#include "kest/user.h"
#include "user_internal.h"

// A tree's value of the key (with its NUL); false when absent.
static bool GetValue(KLIBBDB *pTree, const char *szKey, std::string *out)
{
    // The strnlen bound accepts a value stored with or without its NUL. The free runs on failure
    // too, hence the null start.
    char *v = nullptr;
    size_t cb = 0;
    bool ok = KLIBCBdbGet(pTree, szKey, std::strlen(szKey) + 1, &v, &cb) == 0;
    if (ok) out->assign(v, strnlen(v, cb));
    KLIBCBdbFree(v);
    return ok;
}

int KESTUserDBGet(KESTUSERDB *pDb, const char *szKey, KESTUSER **ppUser)
{
    if (!kuser::AllOpen(pDb) || szKey == nullptr || ppUser == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string line, shadow, misc;
    if (!GetValue(pDb->pPWDName, szKey, &line)) {
        KLIB_ERR(ERR_USER_NOT_FOUND);
        return -1;
    }
    char *pwBuf = nullptr, *spBuf = nullptr;
    size_t cbPw = 0, cbSp = 0;
    // A break before KESTUserAlloc leaves -1, so each early exit still reaches the wipe and free
    // below.
    int result = -1;
    do {
        if (kuser::UserDBPasswdUnpack(line.c_str(), &pwBuf, &cbPw) != 0) break;
        const auto *pw = reinterpret_cast<const struct passwd *>(pwBuf);
        // No shadow line is needed here: the password stays null, expire is -1 and disabled is 0.
        if (UserTypeByName(pw->pw_name) != KEST_USER_TYPE_LOCAL) {
            result = KESTUserAlloc(ppUser, pw->pw_name, nullptr, pw->pw_uid, pw->pw_gid, pw->pw_gecos, pw->pw_dir,
                                   pw->pw_shell, -1, 0, nullptr);
            break;
        }
        if (!GetValue(pDb->pPWDShadow, szKey, &shadow) ||
            kuser::UserDBShadowUnpack(shadow.c_str(), &spBuf, &cbSp) != 0)
            break;
        const auto *sp = reinterpret_cast<const struct spwd *>(spBuf);
        int privilege = 0;
        std::string mail;
        bool fMail = false;
        // The key "admin", in any letter case, skips this row and so has privilege 0 and no mail.
        // For other keys a missing row gives the same, but a malformed one fails the lookup.
        if (strcasecmp(szKey, "admin") != 0 && GetValue(pDb->pPWDKestser, szKey, &misc)) {
            std::string_view m;
            if (!kuser::MiscParse(misc, &privilege, &m, &fMail)) {
                KLIB_ERR(ERR_BAD_FORMAT);
                break;
            }
            mail.assign(m);
        }
        std::string gecos(std::strlen(pw->pw_gecos) + 1, '\0');
        if (KLIBCStrDecodeColon(pw->pw_gecos, gecos.data(), gecos.size()) < 0) break;
        // The minimum age carries the disabled flag: KESTUserDBSet stores 100000 against a maximum
        // of 99999 for a disabled user, which reads as 1, and 0 against 99999 otherwise.
        result = KESTUserAlloc(ppUser, pw->pw_name, sp->sp_pwdp, pw->pw_uid, pw->pw_gid, gecos.c_str(), pw->pw_dir,
                               pw->pw_shell, int32_t(sp->sp_expire), sp->sp_min >= sp->sp_max ? 1 : 0,
                               fMail ? mail.c_str() : nullptr);
        if (result == 0) (*ppUser)->privilege = privilege;
    } while (false);
    std::free(pwBuf);
    if (spBuf != nullptr) explicit_bzero(spBuf, cbSp);
    std::free(spBuf);
    if (!shadow.empty()) explicit_bzero(shadow.data(), shadow.size());
    return result;
}
