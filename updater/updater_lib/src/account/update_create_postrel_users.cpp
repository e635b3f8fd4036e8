#include <syslog.h>

#include <cstdio>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

namespace {

struct PostrelAccount {
    const char *name;
    const char *group;  // the /etc/group line
    const char *passwd; // NULL: a group only
    const char *shadow;
};

const PostrelAccount kPostrelAccounts[] = {
    {"postfix", "postfix:x:125:postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin",
     "postfix:*:10933:0:99999:7:::"},
    {"maildrop", "maildrop:x:126:", nullptr, nullptr},
    {"dovecot", "dovecot:x:143:dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin",
     "dovecot:*:10933:0:99999:7:::"},
};

// Appended at the end of the file: 0, or -1 logged.
int PostrelAppend(const char *szFile, const char *szLine, bool *pWrote)
{
    if (KLIBCFileAddLine(szFile, nullptr, szLine, KLIB_FILE_INSERT_AFTER) == 1) {
        *pWrote = true;
        return 0;
    }
    UPDT_STEP_ERR("Failed to KLIBCFileAddLine in to %s.", szFile);
    return -1;
}

int PostrelAdd(bool *pGroups, bool *pUsers)
{
    // Both files the lookups read, before the first line goes to either.
    if (updtacct::AccountFileCheck("/etc/group") != 0 || updtacct::AccountFileCheck("/etc/passwd") != 0) return -1;
    // The groups first, in table order, then each account's passwd and shadow lines.
    for (const PostrelAccount &a : kPostrelAccounts) {
        const int r = updtacct::GroupResolves(a.name, nullptr);
        if (r < 0 || (r == 0 && PostrelAppend("/etc/group", a.group, pGroups) != 0)) return -1;
    }
    for (const PostrelAccount &a : kPostrelAccounts) {
        if (a.passwd == nullptr) continue;
        char szKey[80];
        std::snprintf(szKey, sizeof szKey, "%s:", a.name);
        const int r = updtacct::UserResolves(a.name);
        if (r < 0 || (r == 0 && PostrelAppend("/etc/passwd", a.passwd, pUsers) != 0)) return -1;
        // Also for a passwd line of an earlier run that stopped before its shadow line.
        if (updtacct::HasLineStart("/etc/shadow", szKey) == 0 && PostrelAppend("/etc/shadow", a.shadow, pUsers) != 0)
            return -1;
    }
    return 0;
}

} // namespace

int UpdateCreatePostrelUsers(void)
{
    bool fGroups = false, fUsers = false;
    int err = PostrelAdd(&fGroups, &fUsers);
    if (fGroups && updtacct::GroupDbRebuild(__LINE__) != 0) err = -1;
    if (fUsers && updtacct::UserDbRebuild(__LINE__) != 0) err = -1;
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
