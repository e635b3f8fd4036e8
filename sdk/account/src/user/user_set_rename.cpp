// Part of the batch user set: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "user_set"
#include <dirent.h>
#include <string.h>
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The stored names of the local users of the uid.
std::vector<std::string> UserReplayUidNames(KESTUSERDB *pDb, uint32_t uid)
{
    std::vector<std::string> names;
    char want[17];
    std::snprintf(want, sizeof want, "%016u", uid);
    KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_FIRST);
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(pDb->pPWDUID, 1, &k, &ck, &v, &cv) != 0) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            break;
        }
        const std::string key(k, strnlen(k, ck)), value(v, strnlen(v, cv));
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_NEXT);
        if (key != want || UserTypeByName(value.c_str()) != KEST_USER_TYPE_LOCAL) continue;
        char stored[492] = "";
        if (KESTUserDBCheckExists(pDb, value.c_str(), int(value.size()), stored, sizeof stored) == 1)
            names.emplace_back(stored);
    }
    return names;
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
bool UserReplayGroups(const std::string &key, const std::string &newName)
{
    KLIBSZLIST *lines = KLIBCSzListAlloc(4096);
    KESTGROUPDB *db = KESTGroupDBOpen();
    bool ok = lines != nullptr && db != nullptr && KLIBCFileReadLines(SZF_GROUP, &lines) == 0;
    if (db == nullptr) KLIB_ERR(ERR_OPEN_FAILED);
    char upper[493];
    for (int i = 0; ok && i < lines->nItem; ++i) {
        std::string line = KLIBCSzListGet(lines, i);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
        if (c3 == std::string::npos) continue;
        uint32_t gid = 0;
        if (std::sscanf(line.c_str() + c2 + 1, "%u", &gid) != 1) continue;
        std::vector<std::string> members;
        bool changed = false;
        std::string rest = line.substr(c3 + 1);
        for (size_t p = 0; p <= rest.size();) {
            size_t e = rest.find(',', p);
            std::string m = rest.substr(p, e == std::string::npos ? std::string::npos : e - p);
            p = e == std::string::npos ? rest.size() + 1 : e + 1;
            if (m.empty()) continue;
            if (KLIBCUnicodeUTF8StrUpper(m.c_str(), upper, sizeof upper) >= 0 && key == upper) {
                changed = true;
                if (newName.empty()) continue;
                m = newName;
            }
            members.push_back(m);
        }
        if (!changed) continue;
        const std::string name = line.substr(0, c1);
        std::vector<const char *> ptrs;
        for (const std::string &m : members) ptrs.push_back(m.c_str());
        ptrs.push_back(nullptr);
        KESTGROUP *g = nullptr;
        ok = KESTGroupAlloc2(&g, name.c_str(), gid, ptrs.data()) == 0 &&
             KLIBCUnicodeUTF8StrUpper(name.c_str(), upper, sizeof upper) >= 0 &&
             KESTGroupDBSet(db, upper, int(std::strlen(upper)), g) == 0;
        KESTGroupFree(g);
    }
    if (ok && KESTGroupDBDump(db) != 0) ok = false;
    KESTGroupDBClose(db);
    KLIBCSzListFree(lines);
    return ok;
}

bool UserReplayOne(KESTUSERDB *pDb, const kuserset::RenameLine &line)
{
    const std::vector<std::string> holders = UserReplayUidNames(pDb, line.uid);
    const std::string newName = holders.size() == 1 ? holders[0] : std::string();
    bool ok = true;
    KLIBSZHASH *map = KLIBCSzHashAlloc(512);
    if (map == nullptr || KLIBCSzHashSetValue(&map, line.oldKey.c_str(), newName.c_str()) < 0) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        ok = false;
    } else {
        if (KESTUserModifySmbConf(map) != 0) ok = false;
        if (!UserReplayGroups(line.oldKey, newName)) ok = false;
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

void kuserset::RenameReplayLines(KESTUSERDB *pDb, const std::vector<RenameLine> &lines, std::vector<RenameLine> *pDone)
{
    for (const RenameLine &line : lines) {
        // The old name still has its user: the rename never reached the files.
        if (KESTUserDBCheckExists(pDb, line.oldKey.c_str(), int(line.oldKey.size()), nullptr, 0) == 1 ||
            UserReplayOne(pDb, line))
            pDone->push_back(line);
    }
}
