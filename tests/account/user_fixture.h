// Account files of a small appliance, and readers of the user database's trees.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/bdb.h"
#include "kest/user.h"

namespace userfix {

// Puts known account files on disk and reads back the user database's trees. A test adjusts a
// Files value, hands it to WriteFiles, and later opens a path from Tree and looks into it with
// Get, All or CurrentUid. Inode, Touch and TouchWithinSecond help with replacement and rebuild
// checks: they tell whether a path names another file and set file times without waiting for the
// clock.
inline const char *const kSuffixes[6] = {".name.2668", ".misc.2668", ".shadow.2668",
                                         ".smb.2668",  ".uid.2668",  ".appprivilege.2668"};

// The index follows the order above and is not checked, so it must be 0 to 5; Tree(4) ends in
// ".uid.2668".
inline std::string Tree(int i) { return std::string(SZ_USER_DB_BASE) + kSuffixes[i]; }

struct Files {
    std::string passwd = "root:x:0:0:root:/root:/bin/ash\n"
                         "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                         "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
                         "alice:x:1026:100:Alice A:/var/services/homes/alice:/bin/sh\n";
    std::string shadow = "root:*:10933:0:99999:7:::\n"
                         "admin:$1$abcdefgh$xxxxxxxxxxxxxxxxxxxxxx:10933:0:99999:7:::\n"
                         "guest:*:10933:100000:99999:7:::\n"
                         "alice:$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::\n";
    std::string kestuser = "#$_@UID__INDEX@_$1500$\n"
                           "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                           "admin:0:\nalice:0:alice@example.com\n";
    // Only admin has a line here, so guest and alice are accounts without an SMB entry.
    std::string smbpasswd = "admin:1024:" + std::string(32, 'X') + ":" + std::string(32, 'X') +
                            ":[U          ]:LCT-5F000000:\n";
    std::string apppriv = "alice:KEST.SDS.App;,One:KEST.Photo\nadmin\n";
};

// Writes the account files; an empty text leaves that file out.
inline void WriteFiles(const Files &f = Files())
{
    auto put = [](const char *path, const std::string &text, mode_t mode) {
        // Unlinking first makes an empty text mean an absent file even when an earlier test left
        // one.
        unlink(path);
        if (!text.empty()) harness::WriteFile(path, text, mode);
    };
    put("/etc/passwd", f.passwd, 0644);
    put("/etc/shadow", f.shadow, 0600);
    put("/etc/kestuser.conf", f.kestuser, 0644);
    put("/usr/kest/etc/private/smbpasswd", f.smbpasswd, 0600);
    put("/etc/kestappprivilege.conf", f.apppriv, 0644);
}

// The value of a key in a tree ("" with *found false when absent).
inline std::string Get(KLIBBDB *db, const std::string &key, bool *found = nullptr, bool withNul = true)
{
    char *v = nullptr;
    size_t cb = 0;
    // By default the key's terminating NUL counts, so "alice" is looked up as 6 bytes.
    bool ok = KLIBCBdbGet(db, key.c_str(), key.size() + (withNul ? 1 : 0), &v, &cb) == 0;
    if (found) *found = ok;
    std::string s = ok ? std::string(v, cb) : std::string();
    KLIBCBdbFree(v);
    // Drops a single NUL. A value of just a NUL reads as "", like an absent key; found tells them
    // apart.
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// All (key, value) records of a tree in cursor order, metadata skipped.
inline std::vector<std::pair<std::string, std::string>> All(KLIBBDB *db)
{
    std::vector<std::pair<std::string, std::string>> out;
    KLIBCBdbCursorSetType(db, KLIBBDB_CURSOR_FIRST);
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(db, 1, &k, &ck, &v, &cv) != 0) break;
        std::string key(k, ck), val(v, cv);
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        if (!key.empty() && key.back() == '\0') key.pop_back();
        if (!val.empty() && val.back() == '\0') val.pop_back();
        out.emplace_back(key, val);
        KLIBCBdbCursorSetType(db, KLIBBDB_CURSOR_NEXT);
    }
    return out;
}

// The key goes in as 12 bytes, without the NUL that Get adds by default. An absent value, or one
// under 4 bytes, gives 0.
inline uint32_t CurrentUid(KESTUSERDB *db)
{
    char *v = nullptr;
    size_t cb = 0;
    uint32_t u = 0;
    if (KLIBCBdbGet(db->pPWDUID, "#CURRENT_UID", 12, &v, &cb) == 0 && cb >= 4) std::memcpy(&u, v, 4);
    KLIBCBdbFree(v);
    return u;
}

inline ino_t Inode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline void Touch(const char *path, long long mtime)
{
    timespec ts[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    utimensat(AT_FDCWD, path, ts, 0);
}

// The file's modification time moved within its second, the clock aside: a
// rewrite within the second of the last build.
inline void TouchWithinSecond(const char *path)
{
    struct stat st {};
    stat(path, &st);
    // The modulo keeps the nanoseconds valid: 999999999 becomes 0 while the second stays, so a
    // comparison of whole seconds sees no change.
    timespec ts[2] = {st.st_atim, {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1) % 1000000000}};
    utimensat(AT_FDCWD, path, ts, 0);
}

}  // namespace userfix
