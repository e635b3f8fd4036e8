// Helpers shared by the user-database sources: the six trees and their files,
// the check of a live tree file, opening the trees of a base path, and the
// list builds of domain and LDAP users.
#pragma once
#include <pwd.h>
#include <shadow.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "kest/bdb.h"
#include "kest/err.h"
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

inline constexpr const char *kLdapUser = "/usr/kest/etc/private/ldap_user";

// A tree file must be a regular file of root's with one link and no group or
// other bits. 0 when it is (or is missing), 1 when it was something else and
// has been renamed aside (logged), -1 when it could not be.
int TreeCheck(const std::string &path);

// Opens the six trees of a base into a new database. At the live base a
// missing tree stays unopened; at any other base it is created (its bit set in
// *pCreated). 1 when a tree was missing or created, 0 when all opened, -1 (the
// new trees removed, *ppNew NULL).
int OpenTrees(const char *szBase, KESTUSERDB **ppNew, unsigned *pCreated);
// Removes the trees of the base whose bits are set.
void RemoveTrees(const char *szBase, unsigned mask);

// Name-tree records of the users of a domain or LDAP list file. 0 (*pCount
// users added, the list's sync time stamped) or -1; fLdap picks the log texts.
int ListUsersBuild(KESTUSERDB *pDb, const char *szList, bool fLdap, int *pCount);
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
