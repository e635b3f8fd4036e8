// Helpers shared by the user-database sources: the six trees and their files,
// the check of a live tree file, opening the trees of a base path, and the
// list builds of domain and LDAP users.
#pragma once
#include <pwd.h>
#include <sys/types.h>
#include <shadow.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "account_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/win.h"
#include "kest/user.h"

namespace kuser {

struct Tree {
    const char *suffix;
    KLIBBDB *KESTUSERDB::*slot;
    bool dup;  // duplicate keys (the uid tree)
};
// In the order of opening and renaming.
inline constexpr Tree kTrees[6] = {
    {".name.2668", &KESTUSERDB::pPWDName, false},  {".misc.2668", &KESTUSERDB::pPWDKestser, false},
    {".shadow.2668", &KESTUSERDB::pPWDShadow, false}, {".smb.2668", &KESTUSERDB::pPWDSMB, false},
    {".uid.2668", &KESTUSERDB::pPWDUID, true},     {".appprivilege.2668", &KESTUSERDB::pPWDAppPriv, false},
};

inline constexpr int kRenameOrder[6] = {0, 1, 2, 3, 4, 5};

// The user database for the shared tree code (account_trees.h): root's alone,
// it holds password hashes.
struct Kind {
    using DB = KESTUSERDB;
    static constexpr const Tree (&kTrees)[6] = kuser::kTrees;
    static constexpr const int (&kRenameOrder)[6] = kuser::kRenameOrder;
    static constexpr const char *kLiveBase = SZ_USER_DB_BASE;
    static constexpr mode_t kMode = 0600;
    static constexpr unsigned kForbidden = 077;
    static constexpr const char *kNotReady = "user db is still not ready after rebuild";
    static int Build(DB *pDb) { return KESTUserDBBuild(pDb); }
    static int Rebuild() { return KESTUserDBRebuild(); }
    static constexpr const char *kWhat = "user";
    static constexpr int kUGKind = WIN_DOMAIN_UG_USER;
    static constexpr const char *kDomainList = SZF_WIN_DOMAIN_USER;
    static KLIBBDB *NameTree(DB *pDb) { return pDb->pPWDName; }
    static int CheckAndRebuild(DB **ppDb) { return KESTUserDBCheckAndRebuild(ppDb); }
};

// A database with all six trees open; else ERR_BAD_PARAMETERS.
bool AllOpen(const KESTUSERDB *pDb);

inline constexpr const char *kPasswd = "/etc/passwd";
inline constexpr const char *kShadow = "/etc/shadow";
inline constexpr const char *kKestUser = "/etc/kestuser.conf";
inline constexpr const char *kSmbPasswd = "/usr/kest/etc/private/smbpasswd";
inline constexpr const char *kAppPriv = "/etc/kestappprivilege.conf";
// The five account files and their fixed temporary names, in the dump's order;
// fPrivate: shadow and smbpasswd keep no bits for others.
struct DumpFile {
    const char *target, *tmp;
    bool fPrivate;
};
inline constexpr DumpFile kDumpFiles[5] = {
    {"/etc/passwd", "/etc/passwd.tmp", false},
    {"/etc/shadow", "/etc/shadow.tmp", true},
    {"/etc/kestuser.conf", "/etc/kestuser.conf.tmp", false},
    {"/usr/kest/etc/private/smbpasswd", "/usr/kest/etc/private/smbpasswd.tmp", true},
    {"/etc/kestappprivilege.conf", "/etc/kestappprivilege.tmp", false},
};
// The order of the renames: privileges, smbpasswd, shadow, passwd, kestuser.conf.
inline constexpr int kDumpRenameOrder[5] = {4, 3, 1, 0, 2};
// Present while a dump renames its sealed files into place: the five are one
// change, so one killed half-way is finished before anything reads them. It
// records what it settles (kacct::DumpMarkWrite).
inline constexpr const char *kDumpCommit = "/etc/kestuser.dump.commit";
// The five in the order of the renames.
std::vector<kacct::DumpPair> DumpPairs();
// Settles a dump that left kDumpCommit (kacct::DumpMarkSettle): true when
// there was none or it is settled, else false (logged, ERR_RENAME_FAILED).
bool DumpFinish();

inline constexpr const char *kLdapUser = "/usr/kest/etc/private/ldap_user";

// Name-tree records "<name><szTail>" of the accounts of a domain list (fLdap
// false: only for a domain member with SMB on) or an LDAP list (only while
// "ldapbinded" is "yes"), keyed by the upper-cased name (shorter than cbKey);
// the list's sync time stamped. 0 or -1; fLdap picks the log texts, szWhat
// ("user", "group") the format-error line, szNothing the line of an empty list;
// the lines and the error record name the caller's source, szSrc.
int ListNamesBuild(const char *szSrc, KLIBBDB *pName, const char *szList, bool fLdap, const char *szWhat,
                   const char *szTail, size_t cbKey, const char *szNothing);
int UserDBDomainBuild(KESTUSERDB *pDb);
int UserDBLDAPBuild(KESTUSERDB *pDb);

// A stored passwd (7 fields) or shadow (9 fields) line into a struct image
// followed by its strings, in the caller's growable buffer. 0, or -1 with
// ERR_BAD_FORMAT, ERR_BAD_USER_NAME (empty name) or ERR_OUT_OF_MEMORY.
int UserDBPasswdUnpack(const char *szLine, char **ppBuf, size_t *pcbBuf);
int UserDBShadowUnpack(const char *szLine, char **ppBuf, size_t *pcbBuf);

// Whether a raw passwd field (name, home, shell) can be written: no ':' and no
// control character. Gecos and mail: no control character.
bool FieldOk(const char *sz, bool fColonOk);

// The smbpasswd line's LAN Manager and NT hash fields; false unless it has
// exactly 7 fields.
bool SmbLineHashes(std::string_view line, std::string_view *lm, std::string_view *nt);

// The privilege number and mail of a misc record "name:privilege:mail"; false
// when it holds no ':'. *pfMail is false when there is no second ':'.
bool MiscParse(std::string_view rec, int *pPrivilege, std::string_view *mail, bool *pfMail);

// The user from the name service (getpwnam_r, or getpwuid_r with szName NULL),
// with the growing buffer and its shadow entry. 0, or -1 with
// ERR_USER_NOT_FOUND, ERR_CHILD_FAILED or ERR_OUT_OF_MEMORY.
int UserGetFromNss(const char *szName, uint32_t uid, KESTUSER **ppUser);

// Whether an enumeration leaves the user out: uid 0 unless "root", a local
// user below 1024 but 1022, and 1025 while guest support is off.
bool UserHidden(std::string_view name, KESTUSERTYPE type, uint32_t uid);
// Walks the name tree: fn(value, uid) for each record of a type in the mask
// whose value has two ':' and that the hiding rules let through; value is the
// record's text up to and with its colons-th ':' (3 or more; the whole text
// when it has fewer). 0, or -1 (ERR_BAD_FORMAT for a uid that does not read,
// ERR_ENUM_FAILED, or fn's false).
int ListedUsersWalk(KESTUSERDB *pDb, KESTUSERTYPE mask, unsigned colons,
                    const std::function<bool(std::string_view value, uint32_t uid)> &fn);

// The domain facts behind the valid-user lists, found once per caller: whether
// each database awaits a domain refresh (its names are then kept as written),
// and whether SMB is on with the server a domain member.
struct ValidCtx {
    bool fUserStale = false;
    bool fGroupStale = false;
    bool fDomainOk = false;
    // The domain cannot be asked (the query itself failed, or a member's SMB
    // is off): domain names are neither confirmed nor dropped.
    bool fDomainUnknown = false;
    // Of those: a member whose SMB is off.
    bool fSmbOff = false;
    // Upper-cased old names of the renames the rename log still holds, users
    // plainly and groups with their '@': kept as written, so that the
    // rename's replay finds them in lists read back meanwhile.
    std::unordered_set<std::string> pending;
};
void ValidCtxFill(KESTUSERDB *pUserDb, struct _tag_KESTGROUPDB_ *pGroupDb, ValidCtx *pCtx);
// The kept names of names[0..n) joined by ',' into the growable buffer. 0 or -1.
int UserGetValidUserList(const std::string_view *names, size_t n, char **ppszOut, size_t *pcbOut,
                         struct _tag_KESTGROUPDB_ *pGroupDb, KESTUSERDB *pUserDb, const ValidCtx &ctx);

#ifdef KLIB_SRC
// Runs fn with the password lock shared (0x15, 5 s), released on every path.
// -1 with ERR_LOCK_FAILED when it cannot be taken (fn not run), or
// ERR_UNLOCK_FAILED when the release fails. (Library sources only.)
template <class F>
int UnderPwLock(F fn);
// Runs fn(db) on the user database opened under the password lock, closed
// after it; ERR_OPEN_FAILED when it cannot be opened.
template <class F>
int WithUserDb(F fn);
#endif

} // namespace kuser

#ifdef KLIB_SRC
#include "kest/file_lock.h"
template <class F>
int kuser::UnderPwLock(F fn)
{
    if (KLIBCFileLock(0x15, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int r = fn();
    if (KLIBCFileUnlock(0x10) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        r = -1;
    }
    return r;
}

template <class F>
int kuser::WithUserDb(F fn)
{
    return UnderPwLock([&] {
        KESTUSERDB *db = KESTUserDBOpen();
        if (db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        int r = fn(db);
        KESTUserDBClose(db);
        return r;
    });
}
#endif
