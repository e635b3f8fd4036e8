/*
 * Fetches a user, or a user's SMB hashes, by name. The type derived from the name picks the
 * source: local users come from the account database under an upper-cased key, all others from the
 * name service. The hash lookup goes straight to the SMB database whatever the type. Database work
 * runs inside a callback whose return value becomes the result.
 */
#include <syslog.h>

#include <cstring>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

// A local user from the database, under the password lock.
static int UserGetFromDB(const char *szName, KESTUSER **ppUser)
{
    std::string key;
    if (!kacct::UpperKey(szName, &key)) {
        syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    return kuser::WithUserDb([&](KESTUSERDB *db) { return KESTUserDBGet(db, key.c_str(), ppUser); });
}

int KESTUserGet(const char *szUserName, KESTUSER **ppUser)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUserName)) return -1;
    if (ppUser == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != ppUser", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The choice is final: a local name missing from the database is not tried again in the name
    // service.
    if (UserTypeByName(szUserName) == KEST_USER_TYPE_LOCAL) return UserGetFromDB(szUserName, ppUser);
    return kuser::UserGetFromNss(szUserName, 0, ppUser);
}

int KESTUserSmbHashGet(const char *szUserName, char *szLM, int cbLM, char *szNT, int cbNT)
{
    // Both buffers must be exactly 33 bytes: 32 hash characters and the terminating NUL.
    if (szUserName == nullptr || szLM == nullptr || szNT == nullptr || cbLM != 33 || cbNT != 33) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string key;
    if (!kacct::UpperKey(szUserName, &key)) {
        syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s", KLIB_SRC, __LINE__, szUserName);
        return -1;
    }
    return kuser::WithUserDb([&](KESTUSERDB *db) {
        char *v = nullptr;
        size_t cb = 0;
        int r = -1;
        std::string_view lm, nt;
        // The key length counts the NUL, so the lookup matches only keys stored with it.
        if (KLIBCBdbGet(db->pPWDSMB, key.c_str(), key.size() + 1, &v, &cb) != 0) {
            KLIB_ERR(ERR_USER_NOT_FOUND);
        } else if (!kuser::SmbLineHashes(std::string_view(v, strnlen(v, cb)), &lm, &nt) || lm.size() > 32 ||
                   nt.size() > 32) {
            KLIB_ERR(ERR_BAD_FORMAT);
        } else {
            // Both lengths were checked above, so a bad record leaves both outputs untouched. The
            // copies must come before the wipe, as the views point into v.
            std::memcpy(szLM, lm.data(), lm.size());
            szLM[lm.size()] = '\0';
            std::memcpy(szNT, nt.data(), nt.size());
            szNT[nt.size()] = '\0';
            r = 0;
        }
        // The record holds password hashes, so it is wiped before it is freed.
        if (v != nullptr) explicit_bzero(v, cb);
        KLIBCBdbFree(v);
        return r;
    });
}
