#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "account_rename_log.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/group.h"
#include "kest/plugin.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "user_set_internal.h"

namespace {

constexpr unsigned kGroupSetLocks = 0x76;  // pw, gr and smb, exclusive
constexpr unsigned kGroupSetUnlock = 0x70;
constexpr uint32_t kNoGid = 0xFFFFFFFF;

int GroupSetPluginArgsSet(int phase, KLIBPLUGINCOMMONDATA *pstPluginCommonData, const char *szOld,
                          const char *szGrpName, int result)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pstPluginCommonData)) return -1;
    if (szGrpName == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != szGrpName", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCPluginSetArgInt(pstPluginCommonData, "RESULT", result) != 0 ||
        KLIBCPluginSetArg(pstPluginCommonData, "ORIGIN_GROUP_NAME", szOld != nullptr ? szOld : "") != 0 ||
        KLIBCPluginSetArg(pstPluginCommonData, "GROUP_NAME", szGrpName) != 0)
        return -1;
    return KLIBCPluginAction(phase, pstPluginCommonData);
}

struct GroupDbHold {
    KESTGROUPDB *db;
    ~GroupDbHold() { KESTGroupDBClose(db); }
};

// The share lists' entries of group szOld renamed to szNew (NULL: removed),
// then smb.conf written from the share database. The changed records are
// stored once the walk is over: a store under a live cursor can move it.
int ShareListsWalk(KESTSHAREDB *sdb, KLIBSZHASH **ppSeen, const char *szOld, const char *szNew,
                   std::vector<KESTSHARE *> *pChanged, int *pWalked)
{
    KESTSHARE *sh = nullptr;
    struct ShareFree {
        KESTSHARE **pp;
        ~ShareFree() { KESTShareFree(*pp); }
    } freeShare{&sh};
    while (KESTShareDBCursorGet(sdb, &sh) == 0) {
        if (KLIBCSzHashGetValue(*ppSeen, sh->szName) != nullptr) continue;
        if (KLIBCSzHashSetValue(ppSeen, sh->szName, "1") < 0) {
            syslog(LOG_ERR, "%s:%d HashSetValue failed.", KLIB_SRC, __LINE__);
            return -1;
        }
        ++*pWalked;
        char **fields[3] = {&sh->szDenyList, &sh->szRWList, &sh->szROList};
        std::string lists[3];
        bool changed = false;
        for (int i = 0; i < 3; ++i) {
            const char *list = *fields[i] != nullptr ? *fields[i] : "";
            try {
                if (*list != '\0' && kgroup::GroupEntriesReplace(list, szOld, szNew, &lists[i]))
                    changed = true;
                else
                    lists[i] = list;
            } catch (const std::bad_alloc &) {
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                syslog(LOG_ERR, "%s:%d ReplaceGrpInString fail KESTErr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
                return -1;
            }
        }
        if (!changed) continue;
        // Every other field of the record stays as stored.
        KESTSHARE tmpl = *sh;
        tmpl.szDenyList = lists[0].data();
        tmpl.szRWList = lists[1].data();
        tmpl.szROList = lists[2].data();
        KESTSHARE *copy = KESTShareAlloc(&tmpl);
        if (copy == nullptr) {
            syslog(LOG_ERR, "%s:%d KESTShareDBSet failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        pChanged->push_back(copy);
    }
    if (KLIBCErrGet() != ERR_DB_END) {
        syslog(LOG_ERR, "%s:%d KESTShareDBCursorGet() error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

int ShareGroupRename(const char *szOld, const char *szNew)
{
    KESTSHAREDB *sdb = KESTShareDBOpenDefault();
    if (sdb == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KLIBSZHASH *seen = KLIBCSzHashAlloc(512);
    std::vector<KESTSHARE *> changed;
    struct Release {
        KESTSHAREDB *sdb;
        KLIBSZHASH **ppSeen;
        std::vector<KESTSHARE *> *pChanged;
        ~Release()
        {
            for (KESTSHARE *s : *pChanged) KESTShareFree(s);
            KLIBCSzHashFree(*ppSeen);
            KESTShareDBClose(sdb);
        }
    } release{sdb, &seen, &changed};
    if (seen == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int walked = 0;
    try {
        if (ShareListsWalk(sdb, &seen, szOld, szNew, &changed, &walked) != 0) return -1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (KESTSHARE *s : changed)
        if (KESTShareDBSet(sdb, s->szName, s) != 0) {
            syslog(LOG_ERR, "%s:%d KESTShareDBSet failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
    if (walked > 0 && KESTShareDBDump(sdb) != 0) {
        syslog(LOG_ERR, "%s:%d KESTShareDBDump failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

// The local groups of the id: their number, and the name of the last one.
int LocalGroupsOfGid(KESTGROUPDB *db, uint32_t gid, std::string *pName)
{
    KLIBCBdbCursorSetType(db->pGRPName, KLIBBDB_CURSOR_FIRST);
    KESTGROUP *g = nullptr;
    int n = 0;
    while (KESTGroupDBGetByCursor(db, &g, KEST_USER_TYPE_LOCAL, 1) == 0)
        if (g->gid == gid) {
            ++n;
            *pName = g->szName;
        }
    KESTGroupFree(g);
    return KLIBCErrGet() == ERR_DB_END ? n : -1;
}

// Group renames of the log whose share step never finished. A failure keeps
// the line for the next set and does not stop this one.
void RenameReplay(KESTGROUPDB *db)
{
    kacct::ErrKeep keep;
    try {
        std::vector<krename::Entry> pending, done;
        if (uint32_t e = krename::Pending(krename::kGroup, &pending)) {
            KLIB_ERR(e);
            syslog(LOG_ERR, "%s:%d rename log read failed. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
            return;
        }
        for (const krename::Entry &e : pending) {
            // The old group is still there: the rename never reached /etc/group.
            if (KESTGroupDBCheckExists(db, e.oldKey.c_str(), int(e.oldKey.size()), nullptr, 0) == 1) {
                done.push_back(e);
                continue;
            }
            std::string name;
            const int n = LocalGroupsOfGid(db, e.id, &name);
            if (n < 0) continue;
            if (ShareGroupRename(e.oldKey.c_str(), n == 1 ? name.c_str() : nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d Rename group in smb.conf failed.", KLIB_SRC, __LINE__);
                continue;
            }
            done.push_back(e);
        }
        if (done.empty()) return;
        if (uint32_t e = krename::Remove(done)) {
            KLIB_ERR(e);
            syslog(LOG_ERR, "%s:%d rename log write failed. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
}

// "#CURRENT_GID" replaced by the id just handed out.
int CurrentGidStore(KESTGROUPDB *db, uint32_t gid)
{
    if (KLIBCBdbDelete(db->pGRPGID, "#CURRENT_GID", 12) != 0 && KLIBCErrGet() != ERR_NOT_FOUND) {
        KLIB_ERR(ERR_DB_DELETE);
        return -1;
    }
    if (KLIBCBdbSet(db->pGRPGID, "#CURRENT_GID", 12, &gid, sizeof gid) != 0) {
        KLIB_ERR(ERR_DB_PUT);
        return -1;
    }
    return 0;
}

// Steps under the locks up to the dump. *pStored receives the old name's
// stored spelling when the group is renamed in the share lists afterwards.
int GroupSetDb(KESTGROUPDB *db, const char *szOldName, KESTGROUP *pGroup, std::string *pOldKey, std::string *pStored)
{
    bool newId = false;
    if (pGroup->gid == kNoGid) {
        uint32_t gid = kNoGid;
        if (KESTGroupGetFreeGid(db, &gid) != 0 || gid == kNoGid) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        pGroup->gid = gid;
        newId = true;
    }
    std::string key;
    if (pGroup->szName == nullptr || !kacct::UpperKey(pGroup->szName, &key, 128) || key.empty()) {
        syslog(LOG_NOTICE, "%s:%d pGroup->szName[%s] is BAD.", KLIB_SRC, __LINE__,
               pGroup->szName != nullptr ? pGroup->szName : "");
        KLIB_ERR(ERR_BAD_GROUP_NAME);
        return -1;
    }
    const bool sameGroup = szOldName != nullptr && KLIBCUnicodeUTF8StrCaseCmp(szOldName, pGroup->szName) == 0;
    const bool exists = KESTGroupDBCheckExists(db, key.c_str(), int(key.size()), nullptr, 0) == 1;
    if (sameGroup && !exists) {
        KLIB_ERR(ERR_GROUP_NOT_FOUND);
        return -1;
    }
    if (!sameGroup) {
        if (exists) {
            KLIB_ERR(ERR_GROUP_EXISTS);
            return -1;
        }
        bool reserved = false;
        if (uint32_t e = krename::Reserved(krename::kGroup, key, &reserved)) {
            KLIB_ERR(e);
            return -1;
        }
        // Shares may still grant the name to the group renamed away from it.
        if (reserved) {
            syslog(LOG_ERR, "%s:%d group name %s is still in shares of a failed rename", KLIB_SRC, __LINE__,
                   pGroup->szName);
            KLIB_ERR(ERR_GROUP_EXISTS);
            return -1;
        }
    }
    if (szOldName == nullptr) {
        if (KESTGroupDBSet(db, nullptr, 0, pGroup) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupDBSet failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
    } else {
        if (!kacct::UpperKey(szOldName, pOldKey, 128)) return -1;
        if (pOldKey->empty()) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        char stored[128] = "";
        if (KESTGroupDBCheckExists(db, pOldKey->c_str(), int(pOldKey->size()), stored, sizeof stored) != 1) {
            KLIB_ERR(ERR_GROUP_NOT_FOUND);
            return -1;
        }
        if (KESTGroupDBSet(db, pOldKey->c_str(), int(pOldKey->size()), pGroup) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupDBSet failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        if (std::strcmp(stored, pGroup->szName) != 0) *pStored = stored;
    }
    // From here a failure leaves the database ahead of the files: it is marked
    // stale, so the next open rebuilds it from them.
    if (newId && CurrentGidStore(db, pGroup->gid) != 0) {
        kgroup::MarkStale(db);
        return -1;
    }
    if (!pStored->empty()) {
        // A rename that is not logged is not made.
        if (uint32_t e = krename::Add({std::string(krename::kGroup), *pOldKey, pGroup->gid})) {
            KLIB_ERR(e);
            syslog(LOG_ERR, "%s:%d rename log write failed. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
            kgroup::MarkStale(db);
            return -1;
        }
    }
    if (KESTGroupDBDump(db) != 0) {
        syslog(LOG_ERR, "%s:%d KESTGroupDBDump failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

// The members of a stored group, in order; false when it cannot be read.
bool StoredMembers(const char *szName, std::vector<std::string> *pOut)
{
    kacct::ErrKeep keep;
    KESTGROUP *g = nullptr;
    const bool ok = KESTGroupGet(szName, &g) == 0 && g != nullptr;
    for (char **pp = ok ? g->ppszMember : nullptr; pp != nullptr && *pp != nullptr; ++pp) pOut->emplace_back(*pp);
    KESTGroupFree(g);
    return ok;
}

int GroupSetLocked(const char *szOldName, KESTGROUP *pGroup)
{
    // The lists must not change under a user rename batch stopped half-way.
    // A caller's record read before it was finished: members passed back as
    // they stood then take what the batch made of them (the old names may be
    // other people's now).
    const char *szStored = szOldName != nullptr ? szOldName : pGroup->szName;
    std::vector<std::string> before, after;
    const bool stood = kuserset::BatchStands() && StoredMembers(szStored, &before);
    kuserset::BatchSettle();
    std::vector<std::string> given;
    for (char **pp = pGroup->ppszMember; pp != nullptr && *pp != nullptr; ++pp) given.emplace_back(*pp);
    std::vector<char *> followed;
    struct Restore {
        KESTGROUP *g;
        char **members;
        ~Restore() { g->ppszMember = members; }
    } restore{pGroup, pGroup->ppszMember};
    if (stood && given == before && StoredMembers(szStored, &after) && after != before) {
        for (std::string &m : after) followed.push_back(m.data());
        followed.push_back(nullptr);
        pGroup->ppszMember = followed.data();
    }
    std::string oldKey, stored;
    {
        GroupDbHold hold{KESTGroupDBOpen()};
        if (hold.db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        RenameReplay(hold.db);
        if (GroupSetDb(hold.db, szOldName, pGroup, &oldKey, &stored) != 0) return -1;
    }
    if (stored.empty()) return 0;
    if (ShareGroupRename(stored.c_str(), pGroup->szName) != 0) {
        syslog(LOG_ERR, "%s:%d Rename group in smb.conf failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    // A line left behind only holds the old name back until the next set replays it.
    if (uint32_t e = krename::Remove({{std::string(krename::kGroup), oldKey, pGroup->gid}}))
        syslog(LOG_ERR, "%s:%d rename log write failed. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
    return 0;
}

} // namespace

int KESTGroupSet(const char *szOldName, KESTGROUP *pGroup)
{
    if (pGroup == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBPLUGINCOMMONDATA plugin = {};
    KLIBCPluginInit("group", "group_set", &plugin);
    GroupSetPluginArgsSet(4, &plugin, szOldName, pGroup->szName, 0);
    int r = -1;
    const bool locked = KLIBCFileLock(kGroupSetLocks, 5) == 0;
    if (!locked) {
        KLIB_ERR(ERR_LOCK_FAILED);
    } else {
        try {
            r = GroupSetLocked(szOldName, pGroup);
        } catch (const std::bad_alloc &) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            r = -1;
        }
    }
    {
        kacct::ErrKeep keep;
        GroupSetPluginArgsSet(5, &plugin, szOldName, pGroup->szName, r);
        KLIBCPluginExit(&plugin);
    }
    if (locked && KLIBCFileUnlock(kGroupSetUnlock) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        r = -1;
    }
    return r;
}
