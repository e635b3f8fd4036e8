// Part of the batch user set: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "user_set"
#include <dirent.h>
#include <string.h>
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "account_rename_log.h"
#include "group_internal.h"
#include "kest/bdb.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "kest/group.h"
#include "kest/netbkp.h"
#include "kest/unicode.h"
#include "kest/user.h"
#include "user_set_internal.h"

namespace {

// The stored names of the local users of the uid into *pNames; -1 (the error
// record set) when the tree could not be read to its end, since a name missed
// there would be taken from every place.
int UserReplayUidNames(KESTUSERDB *pDb, uint32_t uid, std::vector<std::string> *pNames)
{
    char want[17];
    std::snprintf(want, sizeof want, "%016u", uid);
    if (KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_FIRST) != 0) return -1;
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(pDb->pPWDUID, 1, &k, &ck, &v, &cv) != 0) {
            const uint32_t e = KLIBCErrGet();
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            return e == ERR_DB_END ? 0 : -1;
        }
        const std::string key(k, strnlen(k, ck)), value(v, strnlen(v, cv));
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        if (KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_NEXT) != 0) return -1;
        if (key != want || UserTypeByName(value.c_str()) != KEST_USER_TYPE_LOCAL) continue;
        char stored[492] = "";
        if (KESTUserDBCheckExists(pDb, value.c_str(), int(value.size()), stored, sizeof stored) == 1)
            pNames->emplace_back(stored);
    }
}

// The one entry of the folder whose name matches the key ignoring case; "".
std::string UserReplayEntry(const char *szDir, const std::string &key)
{
    std::string found;
    int n = 0;
    if (DIR *d = opendir(szDir)) {
        while (dirent *e = readdir(d))
            if (KLIBCUnicodeUTF8StrCaseCmp(e->d_name, key.c_str()) == 0 && ++n == 1) found = e->d_name;
        closedir(d);
    }
    return n == 1 ? found : std::string();
}

// The folder of the old name follows when it exists and the new one does not.
bool UserReplayFolder(const char *szDir, const std::string &key, const std::string &newName)
{
    if (newName.empty()) return true;
    const std::string old = UserReplayEntry(szDir, key);
    return old.empty() || kuserset::FolderRename(szDir, old, newName) == 0;
}

bool UserReplayFtp(const std::string &key, const std::string &newName)
{
    KLIBSZLIST *list = KLIBCSzListAlloc(1024), *olds = KLIBCSzListAlloc(64), *news = KLIBCSzListAlloc(64);
    bool ok = false;
    if (list != nullptr && olds != nullptr && news != nullptr && KESTFTPEnumChrootUser(&list) >= 0) {
        ok = KLIBCSzListCaseFind(list, key.c_str()) < 0;
        if (!ok && KLIBCSzListPush(&olds, key.c_str()) >= 0 &&
            (newName.empty() || KLIBCSzListPush(&news, newName.c_str()) >= 0) &&
            KESTFTPDeleteChrootUser(olds) >= 0)
            ok = newName.empty() || KESTFTPAddChrootUser(news) >= 0;
    }
    KLIBCSzListFree(list);
    KLIBCSzListFree(olds);
    KLIBCSzListFree(news);
    return ok;
}

// An old account name's network-backup account and mail-group entry go; a
// new account needs the password, so a missing one is only reported.
bool UserReplayNetBackup(const std::string &key, const std::string &newName)
{
    if (KLIBCConfIsSupport("netbkp") != 1) return true;
    if (!newName.empty() && KESTNetBkpIsReservedName(newName.c_str()) == 1) {
        char secret[3074];
        if (KESTNetBackupGetServerPasswd(newName.c_str(), secret, sizeof secret) != 0)
            syslog(LOG_ERR, "%s:%d network backup account of %s is missing", KLIB_SRC, __LINE__, newName.c_str());
        explicit_bzero(secret, sizeof secret);
    }
    if (KESTNetBkpIsReservedName(key.c_str()) != 1) return true;
    std::string lower(key);
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (KESTSmmspGroupSet(lower.c_str(), nullptr, 3) != 0) {
        syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() delete [%s] failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
               lower.c_str(), KLIBCErrGet());
        return false;
    }
    if (KESTNetBackupSetServerPasswd(lower.c_str(), nullptr, nullptr, KEST_NETBKP_DELETE) != 0) {
        syslog(LOG_ERR, "%s:%d KESTNetBackupSetServerPasswd() failed", KLIB_SRC, __LINE__);
        return false;
    }
    return true;
}

// The old name in the member lists of /etc/group follows: the file is read,
// since a database rebuilt from it after the rename drops a member that names
// no user. /etc/group is then written afresh from the database.
bool UserReplayGroups(const KLIBSZHASH *pMap)
{
    KLIBSZLIST *lines = KLIBCSzListAlloc(4096);
    KESTGROUPDB *db = KESTGroupDBOpen();
    bool ok = lines != nullptr && db != nullptr && KLIBCFileReadLines(SZF_GROUP, &lines) == 0;
    if (db == nullptr) KLIB_ERR(ERR_OPEN_FAILED);
    char upper[493];
    for (int i = 0; ok && i < lines->nItem; ++i) {
        std::string_view line = kacct::LineCut(KLIBCSzListGet(lines, i));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view name, idText, head;
        uint32_t gid = 0;
        if (line.empty() || line[0] == '#' || !kgroup::GroupLineSplit(line, &name, &idText, &head) ||
            !kacct::IdParse(idText, &gid))
            continue;
        const std::string rest(line.substr(head.size()));
        char *out = nullptr;
        size_t cbOut = 0;
        const int m = KESTUserModifyListConfig(rest.c_str(), &out, &cbOut, pMap);
        if (m < 0) ok = false;
        if (m != 1) continue;
        std::vector<std::string_view> members;
        kacct::CommaSplit(out, false, &members);
        std::vector<std::string> kept;
        for (std::string_view mv : members)
            if (!mv.empty()) kept.emplace_back(mv);
        std::free(out);
        std::vector<const char *> ptrs;
        for (const std::string &mv : kept) ptrs.push_back(mv.c_str());
        ptrs.push_back(nullptr);
        const std::string szName(name);
        KESTGROUP *g = nullptr;
        ok = KESTGroupAlloc2(&g, szName.c_str(), gid, ptrs.data()) == 0 &&
             KLIBCUnicodeUTF8StrUpper(szName.c_str(), upper, sizeof upper) >= 0 &&
             KESTGroupDBSet(db, upper, int(std::strlen(upper)), g) == 0;
        KESTGroupFree(g);
    }
    if (ok && KESTGroupDBDump(db) != 0) ok = false;
    KESTGroupDBClose(db);
    KLIBCSzListFree(lines);
    return ok;
}

bool UserReplayOne(KESTUSERDB *pDb, const krename::Entry &line)
{
    std::vector<std::string> holders;
    // Unread holders are not "no user": the line stays for the next batch.
    if (UserReplayUidNames(pDb, line.id, &holders) != 0) {
        syslog(LOG_ERR, "%s:%d replay of the rename of %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
               line.oldKey.c_str(), KLIBCErrGet());
        return false;
    }
    const std::string newName = holders.size() == 1 ? holders[0] : std::string();
    bool ok = true;
    KLIBSZHASH *map = KLIBCSzHashAlloc(512);
    if (map == nullptr || KLIBCSzHashSetValue(&map, line.oldKey.c_str(), newName.c_str()) < 0) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        ok = false;
    } else {
        if (KESTUserModifySmbConf(map) != 0) ok = false;
        if (!UserReplayGroups(map)) ok = false;
    }
    KLIBCSzHashFree(map);
    if (!UserReplayFtp(line.oldKey, newName)) ok = false;
    if (!UserReplayNetBackup(line.oldKey, newName)) ok = false;
    bool vpnOff = false;
    if (kuserset::VpnInUse(&vpnOff) && kuserset::VpnRename(line.oldKey, newName, true) != 0) ok = false;
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "userHomeEnable", "yes", 0) == 1 &&
        !UserReplayFolder(kuserset::kHomes, line.oldKey, newName))
        ok = false;
    if (!UserReplayFolder(kuserset::kPreference, line.oldKey, newName)) ok = false;
    if (!ok)
        syslog(LOG_ERR, "%s:%d replay of the rename of %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
               line.oldKey.c_str(), KLIBCErrGet());
    return ok;
}

} // namespace

void kuserset::RenameReplay(KESTUSERDB *pDb)
{
    std::vector<krename::Entry> entries, done;
    if (uint32_t e = krename::Pending(krename::kUser, &entries)) {
        syslog(LOG_ERR, "%s:%d rename log cannot be read. kesterr=0x%04X", KLIB_SRC, __LINE__, e);
        return;
    }
    for (const krename::Entry &line : entries) {
        // The old name still has its user: the rename never reached the files.
        if (KESTUserDBCheckExists(pDb, line.oldKey.c_str(), int(line.oldKey.size()), nullptr, 0) == 1 ||
            UserReplayOne(pDb, line))
            done.push_back(line);
    }
    RenameDone(done);
}
