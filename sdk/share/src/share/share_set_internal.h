// Pieces of the share writer used by more than one of its sources.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kest/err.h"
#include "kest/share.h"

namespace kshareset {

// The error record of a failure, kept across the undo steps.
struct SavedErr {
    unsigned code = KLIBCErrGet();
    const char *file = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    void Restore() const { KLIBCErrSet(code, file, line); }
};

// KESTShareDBSet, KESTShareDBDump and KESTShareDBDelete, with the tests'
// fault hooks. 0, -1.
int Store(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pShare);
int Dump(KESTSHAREDB *pDb);
int Delete(KESTSHAREDB *pDb, const char *szName);
// A context of one encryption action on a record.
void EncCtx(KESTSHAREENCCTX *pCtx, const char *szName, KESTSHARE *pShare, uint32_t kind = 0);
// A folder renamed on its volume, its working files along when withEA (only
// logged when they cannot follow). 0, or -1 logged with ERR_READ_ONLY or
// ERR_RENAME_FAILED.
int Rename(const std::string &from, const std::string &to, bool withEA = true);
// The working files of a locked share's path (it has no folder; they are
// found through its lower folder's volume) follow a new path; only logged.
void RenameFolderEA(const std::string &from, const std::string &to, const std::string &lower);
// A share folder (or an encrypted share's lower folder): a folder there is
// used as it is; a link or an empty file is unlinked first; anything else is
// ERR_EXISTS. Made with 0777 unless the kernel's folder check answers above
// 0; *pMade tells whether this call made it. 0, -1.
int FolderMake(const char *szPath, bool *pMade);
// A copy of the record with status (status & ~clear) | set; NULL.
KESTSHARE *CopyWithStatus(const KESTSHARE *pShare, uint32_t clear, uint32_t set);
// ShareModify, telling also whether the new record is stored with the data
// in place (*pPlaced), which a failed follow-up leaves so. A change of the
// locked or encrypted bits other than an encryption or a decryption is made
// only for the lock's and the mount's own store (lockOrMount); from any
// other caller the stored bits stay, the rest of the record is applied, and
// the result is -1 with ERR_NOT_ALLOWED. 0, -1.
int ModifyPlaced(KESTSHAREDB *pDb, const char *szOldName, KESTSHARE *pShare, const struct _tag_KESTCOPYOPT_ *pOpt,
                 bool *pPlaced, bool lockOrMount = false);

// A change of folders recorded before it is made, so that a run killed
// midway is finished or taken back by the next writer, never guessed:
//  kMoveCopying: share oldName is blocked and its folder src (a locked
//   encrypted share's: its lower folder) is being copied towards dst, which
//   did not stand when recorded (kMoveCopyingOver: it stood, and stays);
//   always taken back: the share unblocked, the staged copy and what it
//   placed at dst gone.
//  kMoveCopyStaged: the folder a kMoveCopying (kMoveCopyingOver) entry of
//   the same names staged its copy in (src, in @tmp of dst's volume, open
//   to every user) and its identity (dst: "<device> <inode>"), written with
//   that entry once the folder is made, before anything is copied in, and
//   read with it only: a take-back removes that folder, never what else
//   stands at its name. Without it (a kill before the folder was made, or
//   an older build's record) only a folder of root's there goes.
//  kMoveCopied: dst holds a whole copy of src, src still whole; src goes only
//   once the store and smb.conf name dst.
//  kMoveRenamed: src is being renamed to dst on its volume (src == dst: only
//   the name changes).
//  Each kind whose new record may be stored before the record goes (all but
//  kMoveCopying, kMoveCopyingOver, kMoveEncrypting, kMoveDecrypting) has its
//  follow-ups (FollowUps) run old to new when finished, new to old when
//  taken back.
//  kMoveDeleted: share oldName is being deleted; its folder src goes (moved to
//   dst inside @tmp, once dst is known).
//  kMoveDeletedNames: what names share oldName outside the store and smb.conf
//   (its path src, its status bits dst in decimal) goes once the store no
//   longer has it (DeletedNamesGone); written with its kMoveDeleted entries
//   and kept until that is done, so that a kill there is finished by the
//   next writer. A record without it (an older build's) leaves those as it
//   did.
//  kMoveLockedCopied: a locked encrypted share at src moves to dst on another
//   volume: its lower folder has a whole copy beside the whole source, which
//   goes only once the store and smb.conf name dst; its keys follow the name
//   the store gives it.
//  kMoveLockedRenamed: a locked encrypted share's name or path changes on its
//   volume: its lower folder is renamed, the working files of its path and
//   its keys follow; all of it goes the way the store names the share.
//  kMoveEncrypting: share oldName at src is being encrypted as newName at
//   dst: its folder renamed to a clear backup, the share mounted at dst and
//   the backup copied in; always taken back: the clear view unmounted, the
//   new lower folder gone, the backup renamed back to src, the share stored
//   plain.
//  kMoveEncryptCopied: the same once the lower folder holds a whole copy:
//   finished when the store names newName at dst encrypted (stored as what
//   is mounted; the backup goes once smb.conf says so), else taken back.
//  kMoveEncryptBackup: the clear backup (src) of the encryption of oldName
//   as newName at dst, written with its entry and read with it only.
//  kMoveEncryptKey: the key of newName stored again once its encryption
//   (oldName's, at dst) is finished; src "-" while nothing is staged (the
//   key still holds the pass phrase itself), else the key's second form
//   staged whole there, to be renamed over the key and copied to its backup.
//   Written with kMoveEncryptCopied, read and kept (while it waits) with it
//   only; a record without it (an older build's, or a share that mounts
//   itself at start from the phrase in its key) stores no key again.
//  kMoveDecrypting: the mounted encrypted share oldName at src is being
//   decrypted as newName at dst: its clear view copied into dst's staging
//   folder; always taken back: the staged copy gone, the share unblocked and
//   stored as what is mounted (locked when its view is gone).
//  kMoveDecryptStaged: the staged copy is whole: finished when the store
//   names newName at dst plain (the lower folder renamed to src, the staged
//   copy placed at dst, the keys of oldName removed), else taken back.
//  kMoveDecryptOld: where the encrypted data (src, a free name in @tmp of
//   the lower folder's volume) goes before the clear copy is placed, and is
//   removed from; written with kMoveDecryptStaged and read with it only.
//  kMoveFollowUps: written by MovePendingWrite beside each entry whose
//   follow-ups run (oldName, newName as that entry's): src "pending" until
//   they begin, then "moved:" and the words of the steps that move
//   something (FollowUpsTaken), dst where the new name's service link
//   pointed before. A take-back runs only those steps (none while pending);
//   an entry without one (an older build's record) takes back every step.
//  kMoveDecryptCopy: the staged clear copy (src, in @tmp of dst's volume,
//   open to every user) and its identity (dst: "<device> <inode>"): only
//   that folder is ever placed, never what else stands at its name once it
//   went. Read by the inode on @tmp's own volume: a volume that comes back
//   may carry another device number. Written with kMoveDecrypting once the
//   staged folder is made (before the copy goes in), then with
//   kMoveDecryptStaged; read and kept (while it waits) with either only. A
//   take-back removes only that folder; without it (a kill before the
//   folder was made, or an older build's record) only a folder of root's
//   at the staged name goes, and a finish places whatever stands there, as
//   before.
inline constexpr char kMoveRenamed[] = "renamed", kMoveCopied[] = "copied", kMoveDeleted[] = "deleted",
                      kMoveCopying[] = "copying", kMoveCopyingOver[] = "copying-over",
                      kMoveCopyStaged[] = "copy-staged",
                      kMoveLockedCopied[] = "locked-copied", kMoveLockedRenamed[] = "locked-renamed",
                      kMoveEncrypting[] = "encrypting", kMoveEncryptCopied[] = "encrypt-copied",
                      kMoveEncryptBackup[] = "encrypt-backup", kMoveEncryptKey[] = "encrypt-key",
                      kMoveDecrypting[] = "decrypting",
                      kMoveDecryptStaged[] = "decrypt-staged",
                      kMoveDecryptOld[] = "decrypt-old", kMoveDecryptCopy[] = "decrypt-copy",
                      kMoveFollowUps[] = "follow-ups", kMoveDeletedNames[] = "deleted-names";
struct MovePending {
    std::string kind, oldName, newName, src, dst;
};
// Replaces what is recorded with this writer's entries (the record goes when
// there are none), written and synced; a recorded rename whose volume is away
// or read-only stays beside them. 0, -1 with the error record set.
int MovePendingWrite(const std::vector<MovePending> &mine);
// Under the exclusive share lock, before any change: each recorded change is
// finished when the store says it happened (the share names dst, or a
// deleted share is gone), else taken back; a rename whose volume is away or
// read-only waits in the record for it (logged). smb.conf is written from the
// store first unless `dumped`, and only then do folders go. 0 (nothing
// recorded, done, or waiting), -1 with the record kept. *pClearLeft (when
// given) tells that a finished encryption's clear backup could not go (it is
// logged and left below the volume's @tmp).
int MoveFinish(KESTSHAREDB *pDb, bool dumped, bool *pClearLeft = nullptr);
// Whether a change is recorded (read without the lock: a hint to take it).
bool MovePendingAny();
// Whether a change still recorded (one that waits for its volume) holds the
// name, ignoring case, as its old or new name: such a name is not free.
bool MovePendingHolds(const char *szName);
// A staged folder's identity as its record holds it, read through a
// descriptor of it: "<device> <inode>", and " <generation>" where the file
// system gives one, so that a folder given the inode once the staged one
// was removed is not taken for it.
std::string StagedIdentity(int fd, const struct stat &st);
// MoveFinish of the default store under the exclusive share lock, for a
// writer that reads a record before it would take the lock. 0, -1.
int MoveFinishLocked();

// What names a share's folder outside the share database (the NFS rules'
// path, the SD and USB copy destinations, the anonymous FTP root, the
// default share, the service links) carried from one name and path to the
// other; each changes only what still names `from`. With pOnly, only the
// steps it lists (words below, space-separated) run; linkBack, when given,
// is where the service link of `from` points again once the step ran (a
// take-back puts back the link the change replaced). Failures are logged;
// -1 when a key of /etc/kestinfo.conf failed (every one runs). 0, -1.
inline constexpr char kFollowNfs[] = "nfs", kFollowSdCopy[] = "sdcopy", kFollowUsbCopy[] = "usbcopy",
                      kFollowFtpRoot[] = "ftpanonymousroot", kFollowDefShare[] = "defshare",
                      kFollowService[] = "service";
int FollowUps(const std::string &fromName, const std::string &fromPath, const std::string &toName,
              const std::string &toPath, const std::string *pOnly = nullptr, const std::string &linkBack = "");
// The steps of FollowUps from one name and path to the other that will move
// something, taken before they run: those whose setting names `from` (a file
// that does not read counts as naming it), and the service links when either
// name is a service's; *pLinkBefore is where the service link of `to`
// pointed ("" when it had none, or when both names are one service's).
std::string FollowUpsTaken(const std::string &fromName, const std::string &fromPath, const std::string &toName,
                           const std::string &toPath, std::string *pLinkBefore);
// The follow-ups of the recorded change from oldName to newName are about to
// run: its follow-ups entry says what they move (`moved`, FollowUpsTaken's
// words) and where the new name's service link pointed. 0 (also when no
// change of these names is recorded), -1 with the error record set.
int MovePendingFollowUps(const std::string &oldName, const std::string &newName, const std::string &moved,
                         const std::string &linkBefore);

// Pass 2 of a share deletion, for a share the store no longer has: the
// share map's section, the file index, the Time Machine and S2S entries, the
// NFS rules and the index of its path (unless pathOfAnother: a stored share
// keeps that path), the kestinfo keys, the service link and the copy
// destinations, each only where it still names the share. Failures are
// logged; -1 when a copy destination naming it could not be reset. 0, -1.
int DeletedNamesGone(const std::string &name, const std::string &path, uint32_t status, bool pathOfAnother);
// Whether a stored share has exactly this path.
bool PathStored(KESTSHAREDB *pDb, const std::string &path);

// A change of one field or bit of a stored share, made on the record as it
// stands under the share lock: fn changes the record in place and answers 0
// (store it), 1 (nothing to store) or -1 (fail, error record set). It runs
// once on a record read before the PRE plug-ins, for their arguments and the
// input checks, and again on the record read under the lock, which is the one
// stored: a change another caller stored meanwhile is kept. 0, -1.
using Change = std::function<int(KESTSHARE *)>;
int SetChanged(const char *szName, const Change &fn);

} // namespace kshareset
