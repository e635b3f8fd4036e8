#include <syslog.h>

#include <cstdio>
#include <vector>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/mresult.h"
#include "kest/szlist.h"
#include "kest/unicode.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step/step_log.h"

namespace {

// A user on the placeholder uid gets a fresh one from the user database.
void BrokenUserRenewUid(const char *szName, KLIBMRESULT **ppMResult)
{
    KESTUSER *pUser = nullptr;
    if (KESTUserGet(szName, &pUser) == 0) {
        pUser->uid = 0xFFFFFFFFu;
        const char *szOld = szName;
        if (KESTUserSet(&szOld, &pUser, 1, ppMResult) == 0) {
            KESTUserFree(pUser);
            return;
        }
    }
    KESTUserFree(pUser);
    UPDT_STEP_ERR("Renew ( create) user[%s] uid failed.", szName);
}

// Removes the first line starting with the pattern; true when one went.
bool BrokenUserRemove(const char *szPattern, const char *szName, const char *szFile)
{
    int r = updtacct::RemoveLineStart(szFile, szPattern);
    if (r < 0) UPDT_STEP_ERR("Remove %s failed from %s", szName, szFile);
    return r == 1;
}

// The account lines of a user that does not resolve. Every pattern is
// anchored on the name and ':', so "bob:" never takes "jimbob:"'s line.
bool BrokenUserRemoveLines(const char *szName)
{
    static const char kPasswd[] = "/etc/passwd";
    char szPattern[560];
    std::snprintf(szPattern, sizeof szPattern, "%s:x:%d:", szName, 1022);
    bool fEdited = BrokenUserRemove(szPattern, szName, kPasswd);
    // Still in passwd when a line's first field is the name, whatever its
    // password field holds ("x", "*", "!" or nothing).
    std::snprintf(szPattern, sizeof szPattern, "%s:", szName);
    if (updtacct::HasLineStart(kPasswd, szPattern) != 0) return fEdited;
    fEdited |= BrokenUserRemove(szPattern, szName, "/usr/kest/etc/private/smbpasswd");
    char szUpper[492];
    if (KLIBCUnicodeUTF8StrUpper(szName, szUpper, sizeof szUpper) < 0) {
        UPDT_STEP_ERR("KLIBCUnicodeUTF8StrUpper failed, str=%s", szName);
        return fEdited;
    }
    std::snprintf(szPattern, sizeof szPattern, "%s:", szUpper);
    fEdited |= BrokenUserRemove(szPattern, szName, "/etc/kestappprivilege.conf");
    return fEdited;
}

// Every listed user's uid, read as KESTUserGetUGID reads it (the record of
// the upper-cased name, both ids set) but in one opening of the user
// database: KESTUserGetUGID opens it whole for each user. 0xFFFFFFFF for a
// user whose ids do not resolve. 0, or -1 logged.
int BrokenUsersUids(const KLIBSZLIST *pUsers, std::vector<uint32_t> *pUids)
{
    pUids->assign(size_t(pUsers->nItem), 0xFFFFFFFFu);
    return updtacct::WithUserDb([&](KESTUSERDB *db) {
        char szKey[492];
        for (int i = 0; i < pUsers->nItem; ++i) {
            const int n = KLIBCUnicodeUTF8StrUpper(KLIBCSzListGet(pUsers, i), szKey, sizeof szKey);
            KESTUSER *pUser = nullptr;
            if (n >= 0 && size_t(n) < sizeof szKey && KESTUserDBGet(db, szKey, &pUser) == 0 &&
                pUser->gid != 0xFFFFFFFFu)
                (*pUids)[size_t(i)] = pUser->uid;
            KESTUserFree(pUser);
        }
    });
}

} // namespace

int UPDTRemoveBrokenUsers(void)
{
    KLIBMRESULT *pMResult = KLIBCMResultAlloc();
    if (pMResult == nullptr) return -1;
    KLIBSZLIST *pUsers = KLIBCSzListAlloc(512);
    int ret = 0;
    if (pUsers == nullptr) {
        UPDT_STEP_ERR("Out of memory.");
        ret = -1;
    } else if (KESTUserEnum(&pUsers, KEST_USER_TYPE_LOCAL) < 0) {
        UPDT_STEP_ERR("fail to enumerate all users! kesterr=0x%04X", KLIBCErrGet());
        ret = -1;
    }
    std::vector<uint32_t> uids;
    if (ret == 0 && BrokenUsersUids(pUsers, &uids) != 0) ret = -1;
    for (int i = 0; ret == 0 && i < pUsers->nItem; ++i) {
        const char *szName = KLIBCSzListGet(pUsers, i);
        const uint32_t uid = uids[size_t(i)];
        if (uid != 0xFFFFFFFFu) {
            if (uid == 1022) BrokenUserRenewUid(szName, &pMResult);
            continue;
        }
        UPDT_STEP_ERR("get uid/gid failed for %s.", szName);
        // Before the next user's database write, which would dump the stale
        // trees over these removals.
        if (BrokenUserRemoveLines(szName) && updtacct::UserDbRebuild(__LINE__) != 0) ret = -1;
    }
    KLIBCSzListFree(pUsers);
    KLIBCMResultFree(pMResult);
    return ret;
}
