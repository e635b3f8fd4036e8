#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/fs.h"
#include "kest/group.h"
#include "kest/plugin.h"
#include "kest/power.h"
#include "kest/unicode.h"
#include "kest/user.h"
#include "kestcore/proc_run.h"
#include "user_set_internal.h"

namespace {

constexpr unsigned kItemStart = ERR_CHILD_FAILED;
enum ExpireState { kExpireNone = -1, kExpireUnchanged, kExpireEnabled, kExpireDisabled };
const char *const kExpireText[] = {"unchanged", "enabled", "disabled"};

struct Batch {
    const char *const *olds;
    KESTUSER *const *users;
    int count;
    KLIBMRESULT **ppMR;
    std::vector<unsigned char> changed;
    std::vector<int> expire;
    std::vector<std::string> oldKeys;  // upper-cased old names of the updates
    std::vector<std::string> oldNames; // their stored spellings
    KLIBSZHASH *seen = nullptr;        // old names given so far (duplicates)
    KLIBPLUGINCOMMONDATA plugin{};
    KESTUSERDB *db = nullptr;
    bool batchLeft = false;  // an earlier batch's renames have not all followed

    bool Renamed(int i) const
    {
        return changed[size_t(i)] && olds[i] != nullptr && std::strcmp(olds[i], users[i]->szName) != 0;
    }
    ~Batch()
    {
        KLIBCSzHashFree(seen);
        if (db != nullptr) KESTUserDBClose(db);
    }
};

int UserSetPluginArgsSet(int phase, Batch *b, int result)
{
    KLIBPLUGINCOMMONDATA *p = &b->plugin;
    if (p->fInit != 1) return -1;
    if (b->olds == nullptr || b->users == nullptr || b->count <= 0 || KLIBCMResultCoreErrorsGet(*b->ppMR) == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const unsigned *codes = KLIBCMResultCoreErrorsGet(*b->ppMR);
    char name[32], value[32];
    auto set = [&](const char *fmt, int i, const char *v) {
        std::snprintf(name, sizeof name, fmt, i + 1);
        return KLIBCPluginSetArg(p, name, v) == 0;
    };
    std::snprintf(value, sizeof value, "%d", b->count);
    if (KLIBCPluginSetArg(p, "NITEMS", value) != 0) return -1;
    for (int i = 0; i < b->count; ++i) {
        const KESTUSER *u = b->users[i];
        if (u == nullptr || u->szName == nullptr || *u->szName == '\0') {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (!set("USER_NAME_%d", i, u->szName)) return -1;
        std::snprintf(value, sizeof value, "%u", u->uid);
        if (!set("UID_%d", i, value)) return -1;
        if (b->olds[i] != nullptr && !set("ORIGIN_USER_NAME_%d", i, b->olds[i])) return -1;
        std::snprintf(value, sizeof value, "0x%04X", codes[i]);
        if (!set("USER_OP_RESULT_%d", i, value)) return -1;
        if (b->expire[size_t(i)] != kExpireNone && !set("EXPIRE_STATE_%d", i, kExpireText[b->expire[size_t(i)]]))
            return -1;
        std::snprintf(value, sizeof value, "%ld", long(u->expire));
        if (!set("USER_EXPIRE_%d", i, value)) return -1;
    }
    std::snprintf(value, sizeof value, "%d", result);
    if (KLIBCPluginSetArg(p, "RESULT", value) != 0) return -1;
    return KLIBCPluginAction(phase, p);
}

// Whether the user is a member of "administrators" by its list.
bool UserSetInAdminList(const char *szName)
{
    KLIBSZLIST *members = KLIBCSzListAlloc(512);
    bool in = members != nullptr && KESTGroupListMember("administrators", &members) == 0 &&
              KLIBCSzListCaseFind(members, szName) >= 0;
    KLIBCSzListFree(members);
    return in;
}

// Counts the usable administrators the items make unusable: expired or
// disabled by the item, or "admin" (an administrator by name) renamed away
// while not in the administrators' list.
int UserSetAdminsLost(const Batch &b)
{
    int lost = 0;
    // Read once for the batch, not once per item.
    kgroup::LocalAdmins admins;
    for (int i = 0; i < b.count; ++i) {
        const char *szOld = b.olds[i];
        const KESTUSER *u = b.users[i];
        if (szOld == nullptr) continue;
        const int admin = UserTypeByName(szOld) == KEST_USER_TYPE_LOCAL ? admins.IsAdmin(szOld)
                                                                         : KESTGroupIsAdminGroupMember(szOld, 0);
        if (admin != 1) continue;
        KESTUSER *old = nullptr;
        bool usable = KESTUserGet(szOld, &old) == 0 && KESTUserCheckExpired(old->expire) == 0 && old->disabled != 1;
        KESTUserFree(old);
        if (!usable) continue;
        bool renamedAdmin = KLIBCUnicodeUTF8StrCaseCmp(szOld, "admin") == 0 &&
                            KLIBCUnicodeUTF8StrCaseCmp(u->szName, "admin") != 0 && !UserSetInAdminList(szOld);
        if (KESTUserCheckExpired(u->expire) == 1 || u->disabled == 1 || renamedAdmin) ++lost;
    }
    return lost;
}

// Unmounts the image and remote mounts at or below a renamed user's home.
void UserSetHomeUnmount(const Batch &b)
{
    for (int i = 0; i < b.count; ++i) {
        const KESTUSER *u = b.users[i];
        if (b.olds[i] == nullptr || std::strcmp(b.olds[i], u->szName) == 0 || u->szHome == nullptr) continue;
        char real[PATH_MAX];
        if (realpath(u->szHome, real) == nullptr) continue;
        int has = KESTFSHasMountPoint(real);
        if (has < 0)
            syslog(LOG_ERR, "%s:%d Fail to check KESTFSHasMountPoint(%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__, real,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        else if (has == 1 && KESTFSIsoRemoteUnmount(real, 416, 1) != 0)
            syslog(LOG_ERR, "%s:%d Fail to unmount iso/remote mount points of %s[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   real, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    }
}

bool UserSetKey(const char *szName, char *szKey)
{
    return KLIBCUnicodeUTF8StrUpper(szName, szKey, 492) >= 0 && *szKey != '\0';
}

bool UserSetExists(KESTUSERDB *db, const char *szKey)
{
    return KESTUserDBCheckExists(db, szKey, int(std::strlen(szKey)), nullptr, 0) == 1;
}

// A name that a failed rename still holds cannot be taken.
bool UserSetNameFree(const char *szKey)
{
    // "nobody" pads the share and group lists, which drop it: a user of that
    // name could never be listed.
    if (std::strcmp(szKey, "NOBODY") == 0) {
        syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", KLIB_SRC, __LINE__, szKey);
        KLIB_ERR(ERR_BAD_USER_NAME);
        return false;
    }
    int pending = kuserset::RenamePending(szKey);
    if (pending == 0) pending = kuserset::BatchReserved(szKey);
    if (pending == 0) return true;
    if (pending < 0) return false;
    syslog(LOG_ERR, "%s:%d user name %s is still in use by a failed rename", KLIB_SRC, __LINE__, szKey);
    KLIB_ERR(ERR_USER_EXISTS);
    return false;
}

int UserSetNewUid(Batch *b, KESTUSER *u)
{
    if (KESTUserGetFreeUid(b->db, &u->uid) == 0) return 0;
    syslog(LOG_ERR, "%s:%d KESTUserGetFreeUid failed. KestErr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
    return -1;
}

bool UserSetFolderEmpty(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

// A renamed item's home and preference folders must be free to move: a
// folder left at the new name (a removed account's) would make the rename
// half done. Checked before anything is written; a folder an earlier item of
// the batch moves away counts as free.
bool UserSetFoldersFree(const Batch &b, int i, const std::string &oldName, const char *szNew, const char *szNewKey)
{
    for (int j = 0; j < i; ++j)
        if (b.changed[size_t(j)] && b.Renamed(j) && b.oldKeys[size_t(j)] == szNewKey) return true;
    const bool homes = KLIBCFileCheckKeyValue(SZF_KEST_INFO, "userHomeEnable", "yes", 0) == 1;
    for (const char *dir : {kuserset::kHomes, kuserset::kPreference}) {
        if (dir == kuserset::kHomes && !homes) continue;
        struct stat st;
        const std::string from = std::string(dir) + "/" + oldName, to = std::string(dir) + "/" + szNew;
        if (from == to || lstat(from.c_str(), &st) != 0 || lstat(to.c_str(), &st) != 0) continue;
        // An empty folder (a killed move's placeholder) is taken by the move.
        if (S_ISDIR(st.st_mode) && UserSetFolderEmpty(to)) continue;
        syslog(LOG_ERR, "%s:%d %s stands already, %s cannot move there", KLIB_SRC, __LINE__, to.c_str(), from.c_str());
        KLIB_ERR(ERR_RENAME_FAILED);
        return false;
    }
    return true;
}

int UserSetUpdate(Batch *b, int i, bool *pfEnd)
{
    KESTUSER *u = b->users[i];
    const char *szOld = b->olds[i];
    char oldKey[492], newKey[492];
    if (KLIBCUnicodeUTF8StrUpper(szOld, oldKey, sizeof oldKey) < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed.", KLIB_SRC, __LINE__, szOld);
        KLIB_ERR(ERR_BAD_USER_NAME);
        *pfEnd = true;
        return -1;
    }
    KESTUSER *old = nullptr;
    if (KESTUserDBGet(b->db, oldKey, &old) != 0) {
        syslog(LOG_ERR, "%s:%d KESTUserDBGet failed. KestErr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
    } else {
        b->oldNames[size_t(i)] = old->szName;
        bool was = KESTUserCheckExpired(old->expire) == 1, is = KESTUserCheckExpired(u->expire) == 1;
        b->expire[size_t(i)] = was && !is ? kExpireEnabled : !was && is ? kExpireDisabled : kExpireUnchanged;
    }
    struct OldFree {
        KESTUSER **pp;
        ~OldFree() { KESTUserFree(*pp); }
    } oldFree{&old};
    char home[524];
    int n = std::snprintf(home, sizeof home, "%s/%s", kuserset::kHomes, u->szName);
    // Checked first: the caseless compare below skips what no name may hold.
    if (n < 0 || size_t(n) >= sizeof home || !KESTUserNameIsValid(u->szName) || !UserSetKey(u->szName, newKey)) {
        syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", KLIB_SRC, __LINE__, u->szName);
        KLIB_ERR(ERR_BAD_USER_NAME);
        return -1;
    }
    if (KLIBCUnicodeUTF8StrCaseCmp(szOld, u->szName) == 0) {
        if (!UserSetExists(b->db, newKey)) {
            syslog(LOG_ERR, "%s:%d szOldName=[%s] is NOT EXIST.", KLIB_SRC, __LINE__, szOld);
            KLIB_ERR(ERR_USER_NOT_FOUND);
            return -1;
        }
    } else {
        if (UserSetExists(b->db, newKey)) {
            syslog(LOG_ERR, "%s:%d pUser->szName[%s] is EXIST.", KLIB_SRC, __LINE__, u->szName);
            KLIB_ERR(ERR_USER_EXISTS);
            return -1;
        }
        if (!UserSetNameFree(newKey)) return -1;
    }
    if (KLIBCSzHashGetValue(b->seen, oldKey) != nullptr) {
        syslog(LOG_NOTICE, "%s:%d Duplicated key:[%s]", KLIB_SRC, __LINE__, oldKey);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!UserSetExists(b->db, oldKey)) {
        syslog(LOG_ERR, "%s:%d szOldName=[%s] is NOT EXIST.", KLIB_SRC, __LINE__, szOld);
        KLIB_ERR(ERR_USER_NOT_FOUND);
        return -1;
    }
    if (KLIBCSzHashSetValue(&b->seen, oldKey, u->szName) < 0) {
        syslog(LOG_ERR, "%s:%d HashSetValue failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (b->oldNames[size_t(i)].empty()) b->oldNames[size_t(i)] = szOld;
    if (std::strcmp(szOld, u->szName) != 0 && b->batchLeft) {
        // A second map over lists the first has not reached would mix the two.
        syslog(LOG_ERR, "%s:%d an earlier rename batch is not finished: %s is not renamed", KLIB_SRC, __LINE__, szOld);
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    if (std::strcmp(szOld, u->szName) != 0 && !UserSetFoldersFree(*b, i, b->oldNames[size_t(i)], u->szName, newKey))
        return -1;
    b->oldKeys[size_t(i)] = oldKey;
    if (u->gid == UINT32_MAX) u->gid = 100;
    if (u->uid == UINT32_MAX) {
        if (old == nullptr && KESTUserDBGet(b->db, oldKey, &old) != 0) {
            syslog(LOG_ERR, "%s:%d KESTUserDBGet failed. KestErr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // 1022 marks a broken account: it gets a real uid.
        if (old->uid != 1022)
            u->uid = old->uid;
        else if (UserSetNewUid(b, u) != 0)
            return -1;
    }
    char *keep = u->szHome;
    u->szHome = home;
    int r = KESTUserDBSet(b->db, oldKey, int(std::strlen(oldKey)), u);
    u->szHome = keep;
    return r;
}

int UserSetNew(Batch *b, int i)
{
    KESTUSER *u = b->users[i];
    char key[492];
    if (!UserSetKey(u->szName, key)) {
        syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", KLIB_SRC, __LINE__, u->szName);
        KLIB_ERR(ERR_BAD_USER_NAME);
        return -1;
    }
    if (UserSetExists(b->db, key)) {
        syslog(LOG_ERR, "%s:%d pUser->szName[%s] is EXIST.", KLIB_SRC, __LINE__, u->szName);
        KLIB_ERR(ERR_USER_EXISTS);
        return -1;
    }
    if (!UserSetNameFree(key)) return -1;
    b->expire[size_t(i)] = kExpireUnchanged;
    if (u->gid == UINT32_MAX) u->gid = 100;
    bool allocated = false;
    if (u->uid == UINT32_MAX) {
        if (UserSetNewUid(b, u) != 0) return -1;
        allocated = true;
    }
    if (!allocated) return KESTUserDBSet(b->db, nullptr, 0, u);
    // The uid index first, and put back when the user is not written: the
    // item succeeds whole or leaves nothing.
    char *v = nullptr;
    size_t cb = 0;
    const bool had = KLIBCBdbGet(b->db->pPWDUID, "#CURRENT_UID", 12, &v, &cb) == 0;
    const std::string prev = had ? std::string(v, cb) : std::string();
    KLIBCBdbFree(v);
    if (!kacct::MarkWriting(b->db->pPWDName)) return -1;
    const uint32_t uid = u->uid;
    int r = 0;
    if (KLIBCBdbDelete(b->db->pPWDUID, "#CURRENT_UID", 12) != 0 && KLIBCErrGet() != ERR_NOT_FOUND) {
        KLIB_ERR(ERR_DB_DELETE);
        r = -1;
    } else if (KLIBCBdbSet(b->db->pPWDUID, "#CURRENT_UID", 12, &uid, 4) != 0) {
        KLIB_ERR(ERR_DB_PUT);
        r = -1;
    }
    if (r == 0 && KESTUserDBSet(b->db, nullptr, 0, u) == 0) return 0;
    kacct::ErrKeep keep;
    const bool back = had ? KLIBCBdbSet(b->db->pPWDUID, "#CURRENT_UID", 12, prev.data(), prev.size()) == 0
                          : KLIBCBdbDelete(b->db->pPWDUID, "#CURRENT_UID", 12) == 0 || KLIBCErrGet() == ERR_NOT_FOUND;
    if (!back) KLIBCBdbConfSyncTimeSet(b->db->pPWDName, 0);  // the next open rebuilds from the files
    return -1;
}

// Writes every item into the database; false when the batch must end.
bool UserSetItems(Batch *b)
{
    for (int i = 0; i < b->count; ++i) {
        bool end = false;
        const bool update = b->olds[i] != nullptr;
        int r = update ? UserSetUpdate(b, i, &end) : UserSetNew(b, i);
        if (end) return false;
        unsigned code = 0;
        if (r == 0) {
            b->changed[size_t(i)] = 1;
        } else {
            code = KLIBCErrGet();
            syslog(LOG_NOTICE, update ? "%s:%d UserSetUpdate(%s) failed. [0x%04X %s:%d]"
                                      : "%s:%d UserSetNew(%s) failed. [0x%04X %s:%d]",
                   KLIB_SRC, __LINE__, update ? b->olds[i] : b->users[i]->szName, code, KLIBCErrGetFile(),
                   KLIBCErrGetLine());
        }
        if (KLIBCMResultSetCoreError(*b->ppMR, unsigned(i), code) != 0) {
            syslog(LOG_DEBUG, "%s:%d KLIBCMResultSetCoreError fail", KLIB_SRC, __LINE__);
            return false;
        }
    }
    return true;
}

void UserSetAllStart(Batch *b)
{
    for (int i = 0; i < b->count; ++i) KLIBCMResultSetCoreError(*b->ppMR, unsigned(i), kItemStart);
}

// The follow-ups after the dump: every place for every written item, each
// whatever the others gave. False when any failed.
bool UserSetFollow(Batch *b, kuserset::BatchRecord *rec)
{
    const int n = b->count;
    std::vector<unsigned char> ok(size_t(n), 1);
    auto failRenamed = [&] {
        for (int i = 0; i < n; ++i)
            if (b->Renamed(i)) ok[size_t(i)] = 0;
    };
    bool all = true;
    bool anyRenamed = false;
    for (int i = 0; i < n; ++i) anyRenamed = anyRenamed || b->Renamed(i);
    // The share lists, the member lists, the FTP chroot list, the VPN rights
    // and the folders follow the batch's record: what fails here is finished
    // by the next account writer. Every rename is in the record, so nothing
    // here moves them item by item (a swap's second item would move them back).
    // The network-backup accounts item by item, in the batch's order (a swap
    // goes through a free name); with renames, as a step of the record, which
    // never holds a password.
    const bool netbkp = KLIBCConfIsSupport("netbkp") == 1;
    auto netBackup = [&] {
        bool all = true;
        for (int i = 0; netbkp && i < n; ++i) {
            if (!b->changed[size_t(i)]) continue;
            const KESTUSER *u = b->users[i];
            const char *szOld = b->olds[i] != nullptr ? b->oldNames[size_t(i)].c_str() : nullptr;
            if (NetBackupAuthUserSet(szOld, u->szName, u->szPasswd) != 0) {
                syslog(LOG_ERR, "%s:%d NetBackupAuthUserSet [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                       u->szName, KLIBCErrGet());
                ok[size_t(i)] = 0;
                all = false;
            }
        }
        return all;
    };
    if (anyRenamed ? !kuserset::BatchFinish(rec, netBackup) : !netBackup()) failRenamed();
    bool vpnOff = false;
    const bool vpn = kuserset::VpnInUse(&vpnOff);
    for (int i = 0; i < n; ++i) {
        if (!b->changed[size_t(i)]) continue;
        const KESTUSER *u = b->users[i];
        if (!vpn) continue;
        // A renamed item's right moved with the batch's record.
        if (b->olds[i] == nullptr && vpnOff &&
            KLIBCFileSetKeyValue(kuserset::kVpnPrivilege, u->szName, "0", nullptr) < 0)
            ok[size_t(i)] = 0;
    }
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "userHomeEnable", "yes", 0) == 1) {
        bool stop = false;
        for (int i = 0; i < n; ++i) {
            const KESTUSER *u = b->users[i];
            if (!b->changed[size_t(i)]) continue;
            if (b->olds[i] == nullptr && !stop) {
                int r = kuserset::HomeCreate(u->szName, u->uid, u->gid);
                if (r == -2) stop = true;
                if (r != 0) ok[size_t(i)] = 0;
            }
        }
    }
    std::vector<krename::Entry> done;
    for (int i = 0; i < n; ++i) {
        if (!b->changed[size_t(i)]) continue;
        if (!ok[size_t(i)]) {
            all = false;
            continue;
        }
        if (b->Renamed(i)) done.push_back({std::string(krename::kUser), b->oldKeys[size_t(i)], b->users[i]->uid});
    }
    kuserset::RenameDone(done);
    return all;
}

// Steps from the lock to its release; the result of the batch.
int UserSetLocked(Batch *b)
{
    // A batch stopped before its follow-ups were done is finished first: its
    // names must follow before any name changes again.
    kuserset::BatchSettle();
    kuserset::BatchRecord left;
    b->batchLeft = kuserset::BatchRead(&left) != 0;
    b->db = KESTUserDBOpen();
    if (b->db == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kuserset::RenameReplay(b->db);
    const bool itemsDone = UserSetItems(b);
    bool any = false;
    for (int i = 0; i < b->count; ++i) any = any || b->changed[size_t(i)];
    if (!any) return -1;
    // Nothing outside the user database changes before the dump; the batch's
    // renames are recorded whole before it, so that a stop half-way is
    // finished by the next account writer.
    kuserset::BatchRecord rec;
    std::vector<krename::Entry> lines;
    for (int i = 0; i < b->count; ++i)
        if (b->Renamed(i)) {
            rec.items.push_back({b->users[i]->uid, b->oldNames[size_t(i)], b->users[i]->szName});
            lines.push_back({std::string(krename::kUser), b->oldKeys[size_t(i)], b->users[i]->uid});
        }
    // The log's lines carry the place the batch record does not (network
    // backup) for the replay.
    bool committed = itemsDone && kuserset::RenameLogAdd(lines) && (rec.items.empty() || kuserset::BatchStart(rec));
    if (committed && KESTUserDBDump(b->db) != 0) {
        syslog(LOG_ERR, "%s:%d KESTUserDBDump failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        committed = false;
    }
    if (!committed) {
        kacct::ErrKeep keep;
        if (!rec.items.empty()) kuserset::BatchDrop();
        // The trees hold what the files do not: the next open rebuilds them.
        KLIBCBdbConfSyncTimeSet(b->db->pPWDName, 0);
        UserSetAllStart(b);
        return -1;
    }
    // Closed first: the follow-ups read the users through handles of their own,
    // which see only what a closed handle has written.
    KESTUserDBClose(b->db);
    b->db = nullptr;
    if (!UserSetFollow(b, &rec) && KLIBCMResultSetPluginError(*b->ppMR) != 0)
        syslog(LOG_DEBUG, "%s:%d KLIBCMResultSetPluginError fail", KLIB_SRC, __LINE__);
    return KLIBCMResultCoreSuccess(*b->ppMR) == 1 && KLIBCMResultPluginSuccess(*b->ppMR) == 1 ? 0 : -1;
}

int UserSetRun(const char *const *ppszOldNames, KESTUSER *const *ppUsers, int count, KLIBMRESULT **ppMResult)
{
    if (ppszOldNames == nullptr || ppUsers == nullptr || count < 0 || ppMResult == nullptr || *ppMResult == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (count == 0) return 0;
    *ppMResult = KLIBCMResultInit(*ppMResult, unsigned(count), kItemStart);
    if (*ppMResult == nullptr) return -1;
    Batch b;
    b.olds = ppszOldNames;
    b.users = ppUsers;
    b.count = count;
    b.ppMR = ppMResult;
    b.seen = KLIBCSzHashAlloc(512);
    b.changed.assign(size_t(count), 0);
    b.expire.assign(size_t(count), kExpireNone);
    b.oldKeys.assign(size_t(count), std::string());
    b.oldNames.assign(size_t(count), std::string());
    if (b.seen == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCMResultCoreErrorsGet(*ppMResult) == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCMResultCoreErrorsGet fail", KLIB_SRC, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (ppUsers[i] == nullptr || ppUsers[i]->szName == nullptr || *ppUsers[i]->szName == '\0') {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    int r = 0;
    if (KLIBCPluginInit("user", "user_set", &b.plugin) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        r = -1;
    } else if (UserSetPluginArgsSet(4, &b, 0) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to execute user plugin (PRE)", KLIB_SRC, __LINE__);
    }
    if (r == 0) {
        int admins = KESTGroupTotalValidLocalAdmin();
        if (admins <= 0)
            syslog(LOG_ERR, "%s:%d KESTGroupTotalValidLocalAdmin fail[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        int lost = UserSetAdminsLost(b);
        if (lost > 0 && admins <= lost) {
            KLIB_ERR(ERR_ACCOUNT_LIMIT);
            r = -1;
        }
    }
    if (r == 0) {
        UserSetHomeUnmount(b);
        if (KLIBCFileLock(0x76, 5) != 0) {
            KLIB_ERR(ERR_LOCK_FAILED);
            r = -1;
        } else {
            r = UserSetLocked(&b);
            if (b.db != nullptr) KESTUserDBClose(b.db);
            b.db = nullptr;
            if (KLIBCFileUnlock(0x70) != 0) {
                KLIB_ERR(ERR_UNLOCK_FAILED);
                r = -1;
            }
        }
    }
    kacct::ErrKeep keep;
    if (UserSetPluginArgsSet(5, &b, r) != 0)
        syslog(LOG_ERR, "%s:%d Fail to execute user plugin (POST)", KLIB_SRC, __LINE__);
    if (KLIBCPluginExit(&b.plugin) != 0)
        syslog(LOG_ERR, "%s:%d Fail to do plugin exit[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    return r;
}

} // namespace

int KESTUserSet(const char *const *ppszOldNames, KESTUSER *const *ppUsers, int count, KLIBMRESULT **ppMResult)
{
    int r = -1;
    try {
        r = UserSetRun(ppszOldNames, ppUsers, count, ppMResult);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        r = -1;
    }
    // Always, also after argument errors and for an empty batch.
    kacct::ErrKeep keep;
    KESTHolvidSignalSend(47);
    if (KLIBCFileIsRegular(kuserset::kRadiusd) == 1) kproc::RunScript(kuserset::kRadiusd, {"reload"}, nullptr);
    return r;
}
