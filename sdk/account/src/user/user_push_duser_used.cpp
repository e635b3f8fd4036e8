/*
 * Collects the domain users named in the shares' read/write lists, directly or through groups, and
 * returns how many were added. KESTUserPushDomainUserUsed walks the shares, DomainUserUsedShare
 * expands the entries of one list, and the push helpers filter out other names and duplicates. One
 * set of seen names is shared by the whole walk. An entry for the domain users group adds them all
 * and ends the walk early.
 */
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/share.h"
#include "kest/user.h"

// 1 added, 0 skipped (not a domain name, or added before), -1.
static int DomainUserUsedPush(const char *szName, KLIBSZLIST **ppList, std::unordered_set<std::string> *pSeen)
{
    // The type is tested first, so only domain names enter the set; insert reports false for a
    // name that is already there.
    if (UserTypeByName(szName) != KEST_USER_TYPE_DOMAIN || !pSeen->insert(szName).second) return 0;
    if (KLIBCSzListPush(ppList, szName) < 0) {
        syslog(LOG_ERR, "%s:%d ListPush %s fail", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    return 1;
}

// Pushes every name of the list; the count added, or -1.
static int DomainUserUsedPushAll(const KLIBSZLIST *pNames, KLIBSZLIST **ppList, std::unordered_set<std::string> *pSeen)
{
    int n = 0;
    for (int i = 0; i < pNames->nItem; ++i) {
        int r = DomainUserUsedPush(KLIBCSzListGet(pNames, i), ppList, pSeen);
        if (r < 0) return -1;
        n += r;
    }
    return n;
}

// The entries of one share's read/write list; 1 when "\domain users" ended
// the walk.
static int DomainUserUsedShare(const KESTSHARE *pShare, KLIBSZLIST **ppList, std::unordered_set<std::string> *pSeen,
                               int *pCount)
{
    std::vector<std::string_view> entries;
    kacct::CommaSplit(pShare->szRWList != nullptr ? pShare->szRWList : "", false, &entries);
    for (std::string_view e : entries) {
        // The view is not null-terminated, and the calls below need a C string.
        const std::string entry(e);
        KLIBSZLIST *names = KLIBCSzListAlloc(512);
        if (names == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // r steers the walk (1 ends it, -1 fails) and n counts the names added, or is -1 on a
        // failed push.
        int r = 0, n = 0;
        if (entry.empty() || entry[0] != '@') {
            n = DomainUserUsedPush(entry.c_str(), ppList, pSeen);
        } else if (entry.find("\\domain users") != std::string::npos) {
            // All domain users: nothing more to add.
            r = KESTUserEnum(&names, KEST_USER_TYPE_DOMAIN) < 0 ? -1 : 1;
            if (r == 1) n = DomainUserUsedPushAll(names, ppList, pSeen);
        } else if (KESTGroupListMember(entry.c_str() + 1, &names) == 0) {
            // A group whose members cannot be listed adds nothing, and the walk goes on with the
            // next entry.
            n = DomainUserUsedPushAll(names, ppList, pSeen);
        }
        // Freed ahead of the checks so that the early returns below do not leak it.
        KLIBCSzListFree(names);
        if (r < 0 || n < 0) return -1;
        *pCount += n;
        if (r == 1) return 1;
    }
    return 0;
}

int KESTUserPushDomainUserUsed(KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    if (db == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int count = 0, r = 0;
    KESTSHARE *share = nullptr;
    try {
        // Starts empty, so names the caller already has in *ppList are not recognised as
        // duplicates.
        std::unordered_set<std::string> seen;
        while (r == 0 && KESTShareDBCursorGet(db, &share) == 0) r = DomainUserUsedShare(share, ppList, &seen, &count);
        // An r of 1 skips this check: the walk was ended on purpose, before the cursor reached its
        // end.
        if (r == 0 && KLIBCErrGet() != ERR_DB_END) {
            syslog(LOG_ERR, "%s:%d KESTShareDBCursorGet() error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            r = -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        r = -1;
    }
    KESTShareFree(share);
    KESTShareDBClose(db);
    // On -1 the names pushed before the failure remain in *ppList.
    return r < 0 ? -1 : count;
}
