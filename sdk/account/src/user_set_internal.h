// Shared by the batch user set's sources: the places a renamed user's name
// follows outside the account files and the user database.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "account_rename_log.h"
#include "kest/user.h"

namespace kuserset {

inline constexpr const char *kHomes = "/var/services/homes";
inline constexpr const char *kPreference = "/usr/kest/etc/preference";
inline constexpr const char *kVpnPrivilege = "/usr/kest/etc/packages/Veltrane/privilege";
inline constexpr const char *kVpnConf = "/usr/kest/etc/packages/Veltrane/kestvpn.conf";
inline constexpr const char *kRadiusd = "/var/packages/Veltrane/target/scripts/radiusd.sh";

// Renames the folder szParent/szOld to szParent/szNew without ever replacing
// or entering an existing one. 0 when renamed or when there is no old folder;
// -1 (logged) when the new one exists or the rename fails.
int FolderRename(const char *szParent, const std::string &oldName, const std::string &newName);

// The VPN privilege file is in use: it is a regular file and its package's
// "privilege_enable" reads; *pfDefaultOff when that says "no".
bool VpnInUse(bool *pfDefaultOff);
// Moves the value of szOld to szNew (szNew "" drops it) in one rewrite; the
// key is matched exactly, or ignoring case with fCaseless. 0 (also when the
// old key is absent), or -1.
int VpnRename(const std::string &oldName, const std::string &newName, bool fCaseless);

// The home folder of a new user: made 0755 and given to the user, or an
// existing folder taken over unless it is a link or belongs to another
// current user. 0; -1 (logged) for this user only; -2 when the folder could
// not be made (the remaining homes are not tried).
int HomeCreate(const char *szName, uint32_t uid, uint32_t gid);

// 1 when a failed rename still holds the name (upper-cased key), 0 when
// not, -1 when the log cannot be read (the error record set).
int RenamePending(const char *szKey);
// Adds the rename-log lines (kind user) before the dump; false (with the
// error record) when they could not be written.
bool RenameLogAdd(const std::vector<krename::Entry> &lines);
// Removes the lines of renames whose every place followed, in one rewrite.
void RenameDone(const std::vector<krename::Entry> &done);
// Finishes the logged renames: every place that still holds an old name
// follows the user now holding its uid (or drops it); a line goes once all
// its places followed. Failures keep their lines and are only logged.
void RenameReplay(KESTUSERDB *pDb);

} // namespace kuserset
