/*
 * Replaces mapped member names throughout the group database. GroupWalk reads the groups through a
 * cursor, GroupMembersMapped looks their members up in the map, and changed groups are collected
 * as new records. KESTUserModifyGroup then stores those records and dumps the database. The map's
 * keys must be upper-cased names, because members are upper-cased before the lookup.
 */
#include <syslog.h>

#include <new>
#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/group.h"
#include "kest/unicode.h"
#include "kest/user.h"

namespace {

struct GroupChange {
    // The upper-cased group name, under which the new record is stored.
    std::string key;
    // Owned by the entry's holder: KESTUserModifyGroup frees it after the stores, as the struct
    // has no destructor.
    KESTGROUP *group = nullptr;
};

// The group's members mapped into *pMembers; -1 on a failed upper-case.
int GroupMembersMapped(const KESTGROUP *g, const KLIBSZHASH *pMap, std::vector<std::string> *pMembers)
{
    int changed = 0;
    char upper[493];
    for (char **pp = g->ppszMember; pp != nullptr && *pp != nullptr; ++pp) {
        // Empty members are left out but do not count as a change, so they alone cause no rewrite.
        if (**pp == '\0') continue;
        if (KLIBCUnicodeUTF8StrUpper(*pp, upper, sizeof upper) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s", KLIB_SRC, __LINE__, *pp);
            return -1;
        }
        // With "BOB" mapped to "robert", the members "bob" and "amy" become "robert" and "amy",
        // and the result is 1.
        const char *mapped = KLIBCSzHashGetValue(pMap, upper);
        if (mapped != nullptr) changed = 1;
        pMembers->emplace_back(mapped != nullptr ? mapped : *pp);
    }
    return changed;
}

// Walks every group and collects the changed ones; 0 or -1.
int GroupWalk(KESTGROUPDB *db, const KLIBSZHASH *pMap, KLIBSZHASH **ppSeen, std::vector<GroupChange> *pChanged)
{
    KESTGROUP *g = nullptr;
    int r = 0;
    char key[492];
    while (r == 0 && KESTGroupDBGetByCursor(db, &g, 11, 1) == 0) {
        if (KLIBCUnicodeUTF8StrUpper(g->szName, key, sizeof key) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed", KLIB_SRC, __LINE__, g->szName);
            r = -1;
            break;
        }
        // A group the cursor returns again is skipped; names that differ only in case count as one
        // group.
        if (KLIBCSzHashGetValue(*ppSeen, key) != nullptr) continue;
        if (KLIBCSzHashSetValue(ppSeen, key, "1") < 0) {
            syslog(LOG_ERR, "%s:%d HashSetValue failed.", KLIB_SRC, __LINE__);
            r = -1;
            break;
        }
        std::vector<std::string> members;
        int m = GroupMembersMapped(g, pMap, &members);
        if (m < 0) r = -1;
        // Passes over unchanged groups (0) and also failed ones (-1), where r is already -1 and
        // ends the loop.
        if (m != 1) continue;
        // These pointers borrow from members, which must not change until KESTGroupAlloc2 has
        // returned. A member mapped to "" is dropped here, so such a mapping removes the user from
        // the group.
        std::vector<const char *> ptrs;
        for (const std::string &s : members)
            if (!s.empty()) ptrs.push_back(s.c_str());
        ptrs.push_back(nullptr);
        GroupChange c{key, nullptr};
        if (KESTGroupAlloc2(&c.group, g->szName, g->gid, ptrs.data()) != 0) {
            r = -1;
            break;
        }
        pChanged->push_back(std::move(c));
    }
    KESTGroupFree(g);
    // The cursor call returns nonzero both at the end and on an error; only the error code tells
    // them apart.
    if (r == 0 && KLIBCErrGet() != ERR_DB_END) {
        syslog(LOG_ERR, "%s:%d KESTGroupDBGetByCursor() error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        r = -1;
    }
    return r;
}

} // namespace

int KESTUserModifyGroup(const KLIBSZHASH *pMap)
{
    if (!KLIB_ARG_OK(pMap != nullptr)) return -1;
    KLIBSZHASH *seen = KLIBCSzHashAlloc(512);
    if (seen == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    KESTGROUPDB *db = KESTGroupDBOpen();
    if (db == nullptr) {
        KLIBCSzHashFree(seen);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int r = -1;
    // Declared outside the try block so that the groups collected before an exception can still be
    // freed below.
    std::vector<GroupChange> changed;
    try {
        // Stored after the walk: a store under a live cursor can move it past a record.
        r = GroupWalk(db, pMap, &seen, &changed);
        for (size_t i = 0; r == 0 && i < changed.size(); ++i)
            if (KESTGroupDBSet(db, changed[i].key.c_str(), int(changed[i].key.size()), changed[i].group) != 0) {
                syslog(LOG_ERR, "%s:%d KESTGroupDBSet %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                       changed[i].key.c_str(), KLIBCErrGet());
                r = -1;
            }
        // Skipped when no group changed; the result is then 0 as well.
        if (r == 0 && !changed.empty() && KESTGroupDBDump(db) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupDBDump failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            r = -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        r = -1;
    }
    for (GroupChange &c : changed) KESTGroupFree(c.group);
    KESTGroupDBClose(db);
    KLIBCSzHashFree(seen);
    return r;
}
