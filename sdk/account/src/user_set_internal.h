// Shared by the batch user set's sources: the places a renamed user's name
// follows outside the account files and the user database.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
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
// A batch's renames, recorded whole before its dump: each renamed item in
// the batch's order (uid, stored old name, new name), and the follow-up
// steps done since ("begin\t<step>\t<content before>", "done\t<step>").
// The next account writer finishes a batch that left it: the share lists and
// the member lists (administrators among them) follow the whole map at once,
// then the home and preference folders item by item. Root's 0600 file,
// replaced whole through the rewrite.
inline constexpr const char *kBatchPath = "/usr/kest/etc/private/rename_batch";
struct BatchItem {
    uint32_t uid = 0;
    std::string oldName, newName;
};
struct BatchRecord {
    std::vector<BatchItem> items;
    std::vector<std::string> steps;
};
// 1 with the record, 0 when there is none, -1 when it cannot be read or is
// not this build's (the error record set).
int BatchRead(BatchRecord *rec);
// Writes the record before the batch's dump; false (logged) when it cannot be.
bool BatchStart(const BatchRecord &rec);
// Runs every step not yet done, each recorded once done; the record goes when
// all are. False (logged) when a step failed: the record stays. The network
// backup step runs fnNetBackup (the batch's own items, with their passwords)
// the first time; a step begun by a run that stopped, or without it, is done
// again without passwords (the accounts of names left go, a name taken from
// another needs its password set again: logged).
bool BatchFinish(BatchRecord *rec, const std::function<bool()> &fnNetBackup);
// Finishes a recorded batch, if any, once its dump reached the account
// files (every uid holds the name its items end with); drops one whose dump
// never did (every uid holds the name it began with). Failures only logged.
void BatchSettle();
// A record stands (the writers of the share and member lists finish it first).
bool BatchStands();
// BatchSettle under the account locks (pw, gr and smb, exclusive), for a
// writer of the lists that holds none of them yet; failures only logged.
// False when the locks could not be taken.
bool BatchSettleAlone();
// Removes the record of a batch whose dump failed.
void BatchDrop();
// 1 when a recorded batch gave up the name (upper-cased key) and none of its
// items took it; 0; -1 when the record cannot be read.
int BatchReserved(const char *szKey);
// Finishes the logged renames: every place that still holds an old name
// follows the user now holding its uid (or drops it); a line goes once all
// its places followed. Failures keep their lines and are only logged.
void RenameReplay(KESTUSERDB *pDb);

} // namespace kuserset
