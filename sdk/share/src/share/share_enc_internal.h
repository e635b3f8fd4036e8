// Helpers shared by the share-encryption sources.
#pragma once
#include <string>
#include <string_view>

#include "kest/share.h"

namespace kshareenc {

inline constexpr const char *kWrapTool = "/usr/kest/sbin/ecryptfs-wrap-passphrase";
inline constexpr const char *kUnwrapTool = "/usr/kest/sbin/ecryptfs-unwrap-passphrase";
inline constexpr const char *kRewrapTool = "/usr/kest/sbin/ecryptfs-rewrap-passphrase";
inline constexpr const char *kMountTool = "/usr/kest/sbin/mount.ecryptfs";
inline constexpr const char *kKeyctl = "/usr/kest/sbin/keyctl";
inline constexpr const char *kUmount = "/bin/umount";
// The wrapping pass phrase of an exported key; stored keys depend on it.
inline constexpr const char *kSalt = "$1$Hq4vRw8n";

// A share name that may become a file name: valid, not "." or "..".
bool NameUsable(const char *szName);
// A pass phrase the tools read as one line: no CR, LF or NUL inside (a second
// line would become the wrapping phrase).
bool PhraseUsable(std::string_view phrase);
// The context's pass phrase: ended within its field, and PhraseUsable.
bool CtxPhraseUsable(const KESTSHAREENCCTX *pCtx);
// The key file of a share (context's or the default one).
std::string KeyFileOf(const KESTSHAREENCCTX *pCtx);
// Makes the root-owned 0700 folder: 0, -1 (error record set; szFailLog logged
// when it cannot be made).
int KeyDirEnsure(const char *szDir, const char *szFailLog);
// The size of a regular file (not following a link); -1 when there is none.
long long RegularSize(const std::string &path);
// Copies src over dst through an exclusive 0600 file beside dst, synced and
// renamed: dst is the old or the new bytes, never half of them. 0, -1.
int KeyCopy(const std::string &src, const std::string &dst);
// A new empty file for a tool to fill: exclusive, 0600, in the folder. Its path;
// "" on failure (error record set).
std::string NewTempFile(const std::string &dir);
// fsync of a file then rename over target: 0, -1.
int SyncRename(const std::string &tmp, const std::string &target);
// The path of the share's backup in the key folder, "" when there is none.
std::string BackupOf(const char *szName);
// 1 when a file system is mounted at the path.
bool IsMountPoint(const std::string &path);
// A new name for the share's backup in the key folder: "<name>@<time>".
std::string NewBackupName(const char *szName);
// The key of the share stored again in its second form (what verifies its
// pass phrase in place of the phrase itself), read from the key file in its
// first form, into a new file in the key folder, synced: its path in
// *pStaged. The key file itself is not changed. 0, -1.
int KeyAgainStage(const char *szName, std::string *pStaged);
// The staged key, when it still stands, renamed over the share's key; then
// the share's backup, when it has one, made again as a copy of the key (the
// older backups removed once it stands). Run again, it ends the same. 0, -1.
int KeyAgainPlace(const char *szName, const std::string &staged);

}  // namespace kshareenc
