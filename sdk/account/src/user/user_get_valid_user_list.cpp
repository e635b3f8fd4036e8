#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "account_internal.h"
#include "account_rename_log.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/str.h"
#include "kest/unicode.h"
#include "kest/user.h"
#include "user_set_internal.h"
#include "kest/win.h"
#include "kestaccount/valid_lists.h"
#include "user_internal.h"

void kuser::ValidCtxFill(KESTUSERDB *pUserDb, KESTGROUPDB *pGroupDb, ValidCtx *pCtx)
{
    kacct::ErrKeep keep;
    pCtx->fUserStale = pUserDb != nullptr && KESTWinBdbIsNeedToRebuild(pUserDb->pPWDName) == 1;
    pCtx->fGroupStale = pGroupDb != nullptr && KESTWinBdbIsNeedToRebuild(pGroupDb->pGRPName) == 1;
    char name[1024];
    int fDomain = 0, fSmb = 0;
    const bool answered = WINIQuery1(name, sizeof name, &fDomain, &fSmb) == 0;
    pCtx->fDomainOk = answered && fDomain && fSmb;
    // A member whose SMB is off cannot ask its domain either: a stopped
    // service says nothing about whether an account exists.
    pCtx->fSmbOff = answered && fDomain && !fSmb;
    pCtx->fDomainUnknown = !answered || pCtx->fSmbOff;
}

int kuser::UserGetValidUserList(const std::string_view *names, size_t n, char **ppszOut, size_t *pcbOut,
                                KESTGROUPDB *pGroupDb, KESTUSERDB *pUserDb, const ValidCtx &ctx)
{
    if ((names == nullptr && n != 0) || pUserDb == nullptr || ppszOut == nullptr || pcbOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string out, name, upper;
        // Upper-cased names already taken or refused: a repeat in another case drops out.
        std::unordered_set<std::string> seen;
        char stored[512];
        for (size_t i = 0; i < n; ++i) {
            name.assign(names[i]);
            if (strcasecmp(name.c_str(), "nobody") == 0) continue;
            const bool fDomain = UserTypeByName(name.c_str()) == KEST_USER_TYPE_DOMAIN;
            // Without an answer (or with SMB off) a domain name stays as
            // written: dropped, the next smb.conf dump would lose a deny entry
            // for good.
            const bool unchecked = fDomain && ctx.fDomainUnknown;
            if (fDomain && !ctx.fDomainOk && !unchecked) continue;
            if (!kacct::UpperKey(name.c_str(), &upper, 493)) {
                syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s", KLIB_SRC, __LINE__, name.c_str());
                return -1;
            }
            if (!seen.insert(upper).second) continue;
            const std::string *kept = nullptr;
            std::string spelled;
            if (name[0] != '@') {
                if (unchecked || (fDomain && ctx.fUserStale)) {
                    kept = &name;
                } else if (KESTUserDBCheckExists(pUserDb, upper.c_str(), int(upper.size()), stored, sizeof stored) == 1) {
                    spelled = stored;
                    kept = &spelled;
                } else if (ctx.pending.count(upper) != 0) {
                    kept = &name;
                }
            } else {
                if (pGroupDb == nullptr) {
                    KLIB_ERR(ERR_BAD_FORMAT);
                    return -1;
                }
                if (unchecked || (fDomain && ctx.fGroupStale)) {
                    kept = &name;
                } else if (KESTGroupDBCheckExists(pGroupDb, upper.c_str() + 1, int(upper.size() - 1), stored,
                                                  sizeof stored) == 1) {
                    spelled = std::string("@") + stored;
                    kept = &spelled;
                } else if (ctx.pending.count(upper) != 0) {
                    kept = &name;
                }
            }
            if (kept == nullptr) continue;
            if (unchecked)
                syslog(LOG_NOTICE, "%s:%d %s; %s kept as written", KLIB_SRC, __LINE__,
                       ctx.fSmbOff ? "SMB is off" : "The domain query failed", name.c_str());
            if (!out.empty()) out.push_back(',');
            out.append(*kept);
        }
        if (KLIBCCheckAndRealloc(ppszOut, pcbOut, out.size() + 1) != 0) return -1;
        std::memcpy(*ppszOut, out.c_str(), out.size() + 1);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

// The old names that the rename log and a recorded batch still hold. A log that cannot be read
// may hold any name: 0, or -1 with the error record set.
static int ValidCtxPendingFill(kuser::ValidCtx *pCtx)
{
    for (std::string_view kind : {krename::kUser, krename::kGroup}) {
        std::vector<krename::Entry> entries;
        if (uint32_t e = krename::Pending(kind, &entries)) {
            KLIB_ERR(e);
            return -1;
        }
        for (const krename::Entry &entry : entries)
            pCtx->pending.insert(kind == krename::kGroup ? "@" + entry.oldKey : entry.oldKey);
    }
    // The old names of a batch whose lists have not followed yet.
    kuserset::BatchRecord rec;
    if (kuserset::BatchRead(&rec) < 0) return -1;
    char key[492];
    for (const kuserset::BatchItem &it : rec.items)
        if (KLIBCUnicodeUTF8StrUpper(it.oldName.c_str(), key, sizeof key) >= 0) pCtx->pending.insert(key);
    return 0;
}

int KESTUserGetValidUserList2(const char *szList, char **ppszOut, size_t *pcbOut, KESTGROUPDB *pGroupDb,
                              KESTUSERDB *pUserDb)
{
    if (szList == nullptr || pUserDb == nullptr || ppszOut == nullptr || pcbOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        // Blanks around an entry ("a, @users" in a hand-edited smb.conf) are no
        // part of the name: no account or group name begins or ends with one.
        std::vector<std::string_view> names;
        kacct::CommaSplit(szList, true, &names);
        kuser::ValidCtx ctx;
        kuser::ValidCtxFill(pUserDb, pGroupDb, &ctx);
        // Share lists read back between a rename and its share step keep the old name.
        if (ValidCtxPendingFill(&ctx) != 0) return -1;
        return kuser::UserGetValidUserList(names.data(), names.size(), ppszOut, pcbOut, pGroupDb, pUserDb, ctx);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

struct kacct::ValidLists {
    KESTUSERDB *pUsers = nullptr;
    KESTGROUPDB *pGroups = nullptr;
    kuser::ValidCtx ctx;
    // The rename log's failure: every check fails with it, as each list's own
    // read of the log would have.
    uint32_t pendingErr = 0;
    // Lists checked already, with what they gave: the accounts looked at do
    // not change while the checker is open, and most shares of a unit carry
    // the same few lists.
    std::unordered_map<std::string, std::string> done;
};

kacct::ValidLists *kacct::ValidListsOpen()
{
    auto *p = new (std::nothrow) ValidLists;
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->pUsers = KESTUserDBOpen();
    p->pGroups = p->pUsers != nullptr ? KESTGroupDBOpen() : nullptr;
    if (p->pGroups == nullptr) {
        ValidListsClose(p);
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    try {
        kuser::ValidCtxFill(p->pUsers, p->pGroups, &p->ctx);
        kacct::ErrKeep keep;
        if (ValidCtxPendingFill(&p->ctx) != 0) p->pendingErr = KLIBCErrGet();
    } catch (const std::bad_alloc &) {
        ValidListsClose(p);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return p;
}

int kacct::ValidListsCheck(ValidLists *pLists, const char *szList, char **ppszOut, size_t *pcbOut)
{
    if (pLists == nullptr || szList == nullptr || ppszOut == nullptr || pcbOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pLists->pendingErr != 0) {
        KLIB_ERR(pLists->pendingErr);
        return -1;
    }
    try {
        auto it = pLists->done.find(szList);
        if (it != pLists->done.end()) {
            if (KLIBCCheckAndRealloc(ppszOut, pcbOut, it->second.size() + 1) != 0) return -1;
            std::memcpy(*ppszOut, it->second.c_str(), it->second.size() + 1);
            return 0;
        }
        std::vector<std::string_view> names;
        kacct::CommaSplit(szList, true, &names);
        int r = kuser::UserGetValidUserList(names.data(), names.size(), ppszOut, pcbOut, pLists->pGroups,
                                            pLists->pUsers, pLists->ctx);
        if (r == 0) pLists->done.emplace(szList, *ppszOut);
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

void kacct::ValidListsClose(ValidLists *pLists)
{
    if (pLists == nullptr) return;
    KESTGroupDBClose(pLists->pGroups);
    KESTUserDBClose(pLists->pUsers);
    delete pLists;
}

int KESTUserGetValidUserList(const char *const *ppszNames, char **ppszOut, size_t *pcbOut)
{
    if (ppszNames == nullptr || ppszOut == nullptr || pcbOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::vector<std::string_view> names;
        for (const char *const *p = ppszNames; *p != nullptr; ++p) names.emplace_back(*p);
        KESTUSERDB *db = KESTUserDBOpen();
        if (db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        kuser::ValidCtx ctx;
        kuser::ValidCtxFill(db, nullptr, &ctx);
        int r = kuser::UserGetValidUserList(names.data(), names.size(), ppszOut, pcbOut, nullptr, db, ctx);
        KESTUserDBClose(db);
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
