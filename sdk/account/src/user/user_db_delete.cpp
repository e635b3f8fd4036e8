/*
 * Deletes one local user from the six trees. The stored passwd line supplies the uid that decides
 * whether the account is reserved, and nothing is changed before that check. The name tree is
 * marked as being written until the last record is gone, so a failure midway leaves the mark
 * standing.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "kestcore/bdb_pair.h"
#include "user_internal.h"

// A delete of an absent record counts as done.
static bool DeleteGone(int r)
{
    // Reads the last error, so r must come from the call made just before.
    return r == 0 || KLIBCErrGet() == ERR_NOT_FOUND;
}

int KESTUserDBDelete(KESTUSERDB *pDb, const char *szKey)
{
    if (!kuser::AllOpen(pDb) || szKey == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (UserTypeByName(szKey) != KEST_USER_TYPE_LOCAL) return -1;
    // The key is used as given, without upper-casing, and its size counts the terminator.
    const size_t cbKey = std::strlen(szKey) + 1;
    char *line = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb->pPWDName, szKey, cbKey, &line, &cb) != 0) {
        KLIBCBdbFree(line);
        KLIB_ERR(ERR_USER_NOT_FOUND);
        return -1;
    }
    char *img = nullptr;
    size_t cbImg = 0;
    int r = kuser::UserDBPasswdUnpack(line, &img, &cbImg);
    KLIBCBdbFree(line);
    if (r != 0) {
        std::free(img);
        return -1;
    }
    const uint32_t uid = reinterpret_cast<struct passwd *>(img)->pw_uid;
    const std::string name = reinterpret_cast<struct passwd *>(img)->pw_name;
    std::free(img);
    // With guest support on, uid 1025 is reserved too and deletion starts at 1026; with it off, at
    // 1025. Uid 1022 can be deleted either way.
    const uint32_t limit = KESTUserGuestSupportGet() ? 1025 : 1024;
    if (!(uid > limit || uid == 1022)) {
        KLIB_ERR(ERR_USER_RESERVED);
        return -1;
    }
    if (!kacct::MarkWriting(pDb->pPWDName)) return -1;
    // The next dump drops the lines of the name, also those the database never held.
    if (!kacct::GoneNames::Add(pDb->pPWDName, name)) return -1;
    char uidKey[17];
    std::snprintf(uidKey, sizeof uidKey, "%016u", uid);
    // Only this user's uid record: others of the same uid stay.
    if (!DeleteGone(kbdb::DeletePair(pDb->pPWDUID, uidKey, sizeof uidKey, szKey, cbKey))) return -1;
    for (KLIBBDB *t : {pDb->pPWDName, pDb->pPWDSMB, pDb->pPWDKestser, pDb->pPWDShadow, pDb->pPWDAppPriv})
        if (!DeleteGone(KLIBCBdbDelete(t, szKey, cbKey))) return -1;
    kacct::WriteDone(pDb->pPWDName);
    return 0;
}
