// Helpers shared by the user-database sources: the six trees and their files,
// the check of a live tree file, opening the trees of a base path, and the
// list builds of domain and LDAP users.
#pragma once
#include <string>

#include "kest/bdb.h"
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

} // namespace kuser
