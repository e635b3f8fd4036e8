// The change of an existing share, in one order: prepare where no one sees
// it, store the new record, place the data, then the follow-ups. A failure
// before the follow-ups undoes this call's own steps in reverse and puts the
// old record back; a failed follow-up is logged and only fails the result.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/conf.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/fs.h"
#include "kest/nfs.h"
#include "kest/plat_time.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kest/usbcopy.h"
#include "kestcore/file_lines.h"
#include "kestcore/random.h"
#include "share/share_enc_internal.h"
#include "share/share_set_internal.h"
#include "share_move_internal.h"

namespace {

using kshareset::CopyWithStatus;
using kshareset::EncCtx;
using kshareset::SavedErr;

struct Modify {
    KESTSHAREDB *db = nullptr;
    KESTSHARE *pOld = nullptr; // as stored before the change
    KESTSHARE *pNew = nullptr; // the caller's record, brought up to date here
    const KESTCOPYOPT *pOpt = nullptr;
    std::string oldName, newName, oldPath, newPath;
    bool dumped = false; // a changed record reached smb.conf: the undo dumps too
    std::vector<kshareset::MovePending> recorded; // an encryption's entries once its copy is whole
    ~Modify() { KESTShareFree(pOld); }
};

// Stores the old record again under the name now stored, without the
// everybody-refused bit of a move and with setBits; dumped when a changed
// record had been. Logged when it fails: nothing more can be done.
void ModRestoreOld(Modify &m, const std::string &storedName, uint32_t setBits)
{
    const SavedErr err;
    KESTSHARE *p = CopyWithStatus(m.pOld, KEST_SHARE_ST_FORBIDDEN, setBits);
    if (p == nullptr || kshareset::Store(m.db, storedName.c_str(), p) != 0 || (m.dumped && kshareset::Dump(m.db) != 0))
        syslog(LOG_ERR, "%s:%d Failed to restore share %s; its data is at %s", KLIB_SRC, __LINE__, m.oldName.c_str(),
               m.oldPath.c_str());
    KESTShareFree(p);
    err.Restore();
}

// Blocks the old share for everybody while its data is copied. 0, -1 (undone).
int ModBlock(Modify &m)
{
    KESTSHARE *p = CopyWithStatus(m.pOld, 0, 0);
    const int rc = p == nullptr ? -1 : ShareDBSetAndDump(m.db, p, m.oldName.c_str());
    KESTShareFree(p);
    m.dumped = true;
    if (rc != 0) ModRestoreOld(m, m.oldName, 0);
    return rc;
}

// Stores the new record under the old name; a failed store may have taken
// the old key with it, so the old record goes back (with restoreBits).
int ModStoreNew(Modify &m, uint32_t restoreBits = 0)
{
    if (kshareset::Store(m.db, m.oldName.c_str(), m.pNew) == 0) return 0;
    ModRestoreOld(m, m.oldName, restoreBits);
    return -1;
}

// The staged folder this call made, held open from its making: its inode
// cannot be reused while held, so what stands at its name in @tmp (open to
// every user) is the folder only when device and inode match.
struct Staged {
    std::string path;
    kfile::Fd fd;
};

// A failed place removes its staged copy, and the name is then free to any
// user: only the folder this call made goes, never what stands there now.
void ModDropStaging(const Staged &staged)
{
    struct stat held, now;
    if (staged.fd.get() < 0 || fstat(staged.fd.get(), &held) != 0 || lstat(staged.path.c_str(), &now) != 0) return;
    if (!S_ISDIR(now.st_mode) || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
        syslog(LOG_ERR, "%s:%d %s is not the copy this move staged; it stays", KLIB_SRC, __LINE__,
               staged.path.c_str());
        return;
    }
    const SavedErr err;
    if (SHAREIRemoveDir(staged.path.c_str(), 0) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", KLIB_SRC, __LINE__,
               staged.path.c_str());
    err.Restore();
}

bool SameVolume(const std::string &a, const std::string &b)
{
    char va[64], vb[64];
    if (KESTShareVolPathGet(a.c_str(), va, sizeof va) != 0 || KESTShareVolPathGet(b.c_str(), vb, sizeof vb) != 0) {
        syslog(LOG_ERR, "%s:%d Illegal path old:[%s], new:[%s]", KLIB_SRC, __LINE__, a.c_str(), b.c_str());
        return false;
    }
    return std::strcmp(va, vb) == 0;
}

int ModLowerOf(const std::string &name, KESTSHARE *pShare, std::string *pOut)
{
    KESTSHAREENCCTX ctx;
    EncCtx(&ctx, name.c_str(), pShare);
    if (KESTShareEncryptionAction(KEST_SHARE_ENC_PATH_GET, &ctx) != 0) {
        syslog(LOG_ERR, "%s:%d get encpath [%s] failed.", KLIB_SRC, __LINE__, pShare->szName);
        return -1;
    }
    *pOut = ctx.szEncPath;
    return 0;
}

// The record of a change taken back whole; only logged when it stays (the
// next writer then finds the change taken back).
void ModPendingDrop()
{
    const SavedErr err;
    kshareset::MovePendingWrite({});
    err.Restore();
}

// A copy this call placed beside its whole source.
void ModDropCopy(const std::string &path)
{
    const SavedErr err;
    if (SHAREIRemoveDir(path.c_str(), 0) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type=[0]", KLIB_SRC, __LINE__, path.c_str());
    err.Restore();
}

// A recorded change taken back, or finished where the store already names
// it, as the next writer would; only logged when it fails (the record then
// waits for the next writer).
void ModSettle(Modify &m)
{
    const SavedErr err;
    if (kshareset::MoveFinish(m.db, false) != 0)
        syslog(LOG_ERR, "%s:%d Failed to take back the change of share %s, kesterr=0x%04X", KLIB_SRC, __LINE__,
               m.oldName.c_str(), KLIBCErrGet());
    err.Restore();
}

// The share's folder src (a locked share's lower folder) copied to dst on
// another volume, placed beside the whole source; the share is blocked for
// the whole copy. Recorded before the block: a run killed before the copy is
// whole is taken back by the next writer, the share unblocked. 0, or -1
// with the share as it was.
int ModCopyBeside(Modify &m, const std::string &src, const std::string &dst, bool locked)
{
    struct stat st;
    const kshareset::MovePending copying{lstat(dst.c_str(), &st) == 0 ? kshareset::kMoveCopyingOver
                                                                       : kshareset::kMoveCopying,
                                         m.oldName, m.newName, src, dst};
    if (kshareset::MovePendingWrite({copying}) != 0) return -1;
    if (ModBlock(m) != 0) {
        ModPendingDrop();
        return -1;
    }
    // The staged folder recorded by its identity before the copy goes in:
    // a take-back removes it, never what a user made at its name in @tmp.
    Staged held;
    const kshmove::StagedHook made = [&](const std::string &staged, const struct stat &st) {
        held.path = staged;
        held.fd.Reset(open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return kshareset::MovePendingWrite({copying, {kshareset::kMoveCopyStaged, m.oldName, m.newName, staged,
                                                      kshareset::StagedIdentity(held.fd.get(), st)}});
    };
    if (kshmove::StageCopy(src.c_str(), dst.c_str(), m.pOpt, made) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", KLIB_SRC, __LINE__,
               unsigned(KEST_SHARE_MOVE_TO_TMP), src.c_str(), dst.c_str());
        ModRestoreOld(m, m.oldName, 0);
        ModPendingDrop();
        return -1;
    }
    if (kshmove::PlaceFromTmp(src.c_str(), dst.c_str(), false) != 0) {
        if (locked)
            syslog(LOG_ERR, "%s:%d Failed to move data: old path: %s, new path: %s", KLIB_SRC, __LINE__, src.c_str(),
                   dst.c_str());
        else
            syslog(LOG_ERR, "%s:%d Failed to Move tmp data to new share: old path: %s, new path: %s", KLIB_SRC,
                   __LINE__, src.c_str(), dst.c_str());
        ModDropStaging(held);
        ModRestoreOld(m, m.oldName, 0);
        ModPendingDrop();
        return -1;
    }
    return 0;
}

// A plain folder: renamed on its volume, or copied through the new volume's @tmp.
int ModPlacePlain(Modify &m, bool mountedInside)
{
    if (m.oldPath == m.newPath && m.oldName == m.newName) return ModStoreNew(m);
    if (m.oldPath == m.newPath) {
        // A new name only: recorded (its folder stays) for the follow-ups'
        // sake, which the next writer runs again, or back.
        if (kshareset::MovePendingWrite({{kshareset::kMoveRenamed, m.oldName, m.newName, m.oldPath, m.newPath}}) != 0)
            return -1;
        if (ModStoreNew(m) != 0) {
            ModPendingDrop();
            return -1;
        }
        return 0;
    }
    if (mountedInside) {
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    if (ShareWriteBioCheckAndSet(m.newPath.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to Check and Set write bio of share[%s]", KLIB_SRC, __LINE__, m.newName.c_str());
    char va[64];
    if (KESTShareVolPathGet(m.oldPath.c_str(), va, sizeof va) != 0 ||
        KESTShareVolPathGet(m.newPath.c_str(), va, sizeof va) != 0) {
        syslog(LOG_ERR, "%s:%d Illegal path old:[%s], new:[%s]", KLIB_SRC, __LINE__, m.oldPath.c_str(),
               m.newPath.c_str());
        return -1;
    }
    // Recorded before the folder changes: a run killed midway is finished or
    // taken back by the next writer (kshareset::MoveFinish).
    const kshareset::MovePending rec{SameVolume(m.oldPath, m.newPath) ? kshareset::kMoveRenamed
                                                                       : kshareset::kMoveCopied,
                                     m.oldName, m.newName, m.oldPath, m.newPath};
    if (rec.kind == kshareset::kMoveRenamed) {
        if (kshareset::MovePendingWrite({rec}) != 0) return -1;
        if (kshareset::Rename(m.oldPath, m.newPath) != 0) {
            ModPendingDrop();
            return -1;
        }
        if (ModStoreNew(m) != 0) {
            const SavedErr err;
            if (kshareset::Rename(m.newPath, m.oldPath) == 0) ModPendingDrop();
            err.Restore();
            return -1;
        }
        return 0;
    }
    // The source goes only once smb.conf names the copy.
    if (ModCopyBeside(m, m.oldPath, m.newPath, false) != 0) return -1;
    if (kshareset::MovePendingWrite({rec}) != 0) {
        ModDropCopy(m.newPath);
        ModRestoreOld(m, m.oldName, 0);
        ModPendingDrop();
        return -1;
    }
    if (ModStoreNew(m) != 0) {
        ModDropCopy(m.newPath);
        ModPendingDrop();
        return -1;
    }
    return 0;
}

// Renames the key files from one name to another (nothing when equal). 0, -1.
int ModRenameKey(const std::string &from, const std::string &to, KESTSHARE *pRecordOfFrom)
{
    if (from == to) return 0;
    KESTSHARE *p = CopyWithStatus(pRecordOfFrom, 0, 0);
    if (p == nullptr) return -1;
    KESTSHAREENCCTX ctx;
    EncCtx(&ctx, to.c_str(), p);
    const int rc = KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &ctx);
    KESTShareFree(p);
    if (rc != 0)
        syslog(LOG_ERR, "%s:%d Failed to rename encrypted key [%s] -> [%s].", KLIB_SRC, __LINE__, from.c_str(),
               to.c_str());
    return rc;
}

// The same onto another volume: the working files are carried over.
void ModCarryFolderEA(const std::string &from, const std::string &to)
{
    const SavedErr err;
    if (KESTEACopy(from.c_str(), to.c_str(), 1, 0, -1, -1, 0, 0) != 0)
        syslog(LOG_ERR, "%s:%d Failed to move EA of %s to %s", KLIB_SRC, __LINE__, from.c_str(), to.c_str());
    err.Restore();
}

// A locked encrypted share whose name or path changes: only its lower
// folder holds data, and its keys follow the name.
int ModPlaceLocked(Modify &m)
{
    if (m.oldPath == m.newPath && m.oldName == m.newName) return ModStoreNew(m);
    if ((m.pOld->status & 3) != 3) {
        // Moving the mounted clear view would leave a clear copy on disk.
        syslog(LOG_ERR, "%s:%d %s must be locked before it moves", KLIB_SRC, __LINE__, m.oldName.c_str());
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    // A clear view a killed lock or mount left mounted (or the folder of one
    // killed before its mount or after its unmount) is finished by a lock
    // first: stored locked, nothing would ever unmount it once moved.
    struct stat left;
    if (lstat(m.oldPath.c_str(), &left) == 0 && S_ISDIR(left.st_mode)) {
        KESTSHAREENCCTX ctx;
        EncCtx(&ctx, m.oldName.c_str(), m.pOld);
        if (KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx) != 0 || kshareenc::IsMountPoint(m.oldPath)) {
            syslog(LOG_ERR, "%s:%d %s stays mounted; share %s does not move", KLIB_SRC, __LINE__, m.oldPath.c_str(),
                   m.oldName.c_str());
            KLIB_ERR(ERR_ENCRYPTION_TOOL);
            return -1;
        }
    }
    std::string oldLower, newLower;
    if (ModLowerOf(m.oldName, m.pOld, &oldLower) != 0 || ModLowerOf(m.newName, m.pNew, &newLower) != 0) return -1;
    const bool moves = oldLower != newLower;
    if (!moves || SameVolume(oldLower, newLower)) {
        // Recorded before anything changes: a run killed midway is finished
        // or taken back by the next writer (kshareset::MoveFinish).
        const kshareset::MovePending rec{kshareset::kMoveLockedRenamed, m.oldName, m.newName, m.oldPath, m.newPath};
        if (kshareset::MovePendingWrite({rec}) != 0) return -1;
        if (moves && kshareset::Rename(oldLower, newLower) != 0) {
            ModPendingDrop();
            return -1;
        }
        kshareset::RenameFolderEA(m.oldPath, m.newPath, newLower);
        if (ModRenameKey(m.oldName, m.newName, m.pOld) != 0 || ModStoreNew(m) != 0) {
            ModSettle(m);
            return -1;
        }
        return 0;
    }
    // The copy takes its place beside a whole source, which goes only once
    // smb.conf names the copy (kshareset::MoveFinish, which also finishes or
    // takes back the keys' rename of a run killed midway).
    if (ModCopyBeside(m, oldLower, newLower, true) != 0) return -1;
    const kshareset::MovePending rec{kshareset::kMoveLockedCopied, m.oldName, m.newName, m.oldPath, m.newPath};
    if (kshareset::MovePendingWrite({rec}) != 0) {
        ModDropCopy(newLower);
        ModRestoreOld(m, m.oldName, 0);
        return -1;
    }
    if (ModRenameKey(m.oldName, m.newName, m.pOld) != 0) {
        ModDropCopy(newLower);
        ModPendingDrop();
        ModRestoreOld(m, m.oldName, 0);
        return -1;
    }
    if (ModStoreNew(m) != 0) {
        const SavedErr err;
        const bool keysBack = ModRenameKey(m.newName, m.oldName, m.pNew) == 0;
        err.Restore();
        ModDropCopy(newLower);
        // Keys left under the new name wait for the next writer to take back.
        if (keysBack) ModPendingDrop();
        return -1;
    }
    ModCarryFolderEA(m.oldPath, m.newPath);
    return 0;
}

// Encryption, recorded before its first step: the share stored locked, the
// old folder renamed to a clear backup, the share mounted empty and the
// backup copied in; once the copy is whole the record says so and the new
// record is stored. The backup goes only once smb.conf names the encrypted
// share (kshareset::MoveFinish); a failure or a kill before that takes all
// of it back, the data in clear at its old path.
int ModPlaceEncrypt(Modify &m, bool mountedInside)
{
    if (ShareWriteBioCheckAndSet(m.newPath.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to Check and Set write bio of share[%s]", KLIB_SRC, __LINE__, m.newName.c_str());
    const int walk = nftw(m.oldPath.c_str(), ShareEncPathLengthCheck, 20, FTW_PHYS);
    if (walk == -1) {
        syslog(LOG_ERR, "%s:%d nftw failed", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_VOLUME_NOT_EXIST);
        return -1;
    }
    if (walk != 0) return -1; // a name too long; the event is written
    if (mountedInside) {
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    std::string lower;
    if (ModLowerOf(m.newName, m.pNew, &lower) != 0) return -1;
    // A lower folder holding anything is encrypted data of another share (or
    // what is left of it): never mixed into this one, never removed by its
    // take-back.
    struct stat st;
    if (lstat(lower.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || rmdir(lower.c_str()) != 0)) {
        syslog(LOG_ERR, "%s:%d %s stands; share %s stays plain", KLIB_SRC, __LINE__, lower.c_str(),
               m.oldName.c_str());
        KLIB_ERR(ERR_EXISTS);
        return -1;
    }
    // Without the share's key file nothing could be mounted: refused before any step.
    KESTSHAREENCCTX key;
    EncCtx(&key, m.newName.c_str(), m.pNew, KEST_SHARE_KEY_FROM_FILE);
    if (kshareenc::RegularSize(kshareenc::KeyFileOf(&key)) <= 0) {
        syslog(LOG_ERR, "%s:%d Share %s has no key; it stays plain", KLIB_SRC, __LINE__, m.newName.c_str());
        KLIB_ERR(ERR_ENCRYPTION_NOT_FOUND);
        return -1;
    }
    char backup[4095];
    std::snprintf(backup, sizeof backup, "%s_bkp%ld", m.oldPath.c_str(), long(KPlatTime()));
    const kshareset::MovePending encrypting{kshareset::kMoveEncrypting, m.oldName, m.newName, m.oldPath, m.newPath},
        copied{kshareset::kMoveEncryptCopied, m.oldName, m.newName, m.oldPath, m.newPath},
        kept{kshareset::kMoveEncryptBackup, m.oldName, m.newName, backup, m.newPath},
        keyLater{kshareset::kMoveEncryptKey, m.oldName, m.newName, "-", m.newPath};
    // Its key is stored again once it is encrypted, unless the share mounts
    // itself at start from the phrase in its key.
    m.recorded = {copied, kept};
    if (!(m.pNew->status & KEST_SHARE_ST_AUTODECRYPT)) m.recorded.push_back(keyLater);
    if (kshareset::MovePendingWrite({encrypting, kept}) != 0) return -1;
    // Stored locked first: whatever happens next, no one writes clear data in.
    KESTSHARE *pLocked = CopyWithStatus(m.pOld, 0, KEST_SHARE_ST_LOCKED | KEST_SHARE_ST_ENCRYPTED);
    const int stored = pLocked == nullptr ? -1 : ShareDBSetAndDump(m.db, pLocked, m.oldName.c_str());
    KESTShareFree(pLocked);
    m.dumped = true;
    if (stored != 0 || kshareset::Rename(m.oldPath, backup) != 0) {
        ModSettle(m);
        return -1;
    }
    m.pNew->status |= KEST_SHARE_ST_LOCKED;
    KESTSHAREENCCTX ctx;
    EncCtx(&ctx, m.newName.c_str(), m.pNew, KEST_SHARE_KEY_FROM_FILE);
    if (KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &ctx) != 0) {
        syslog(LOG_ERR, "%s:%d decrypt share [%s] failed.", KLIB_SRC, __LINE__, m.newName.c_str());
        ModSettle(m);
        return -1;
    }
    if (kshmove::CopyDirect(backup, m.newPath.c_str(), m.pOpt) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", KLIB_SRC, __LINE__,
               unsigned(KEST_SHARE_MOVE_DIRECT), backup, m.newPath.c_str());
        ModSettle(m);
        return -1;
    }
    // The copy is whole: from here a kill is finished once the store names
    // the encrypted share.
    if (kshareset::MovePendingWrite(m.recorded) != 0) {
        ModSettle(m);
        return -1;
    }
    if (kshareset::Store(m.db, m.oldName.c_str(), m.pNew) != 0) {
        // A failed store may have taken the record with it: stored locked
        // again, at the folder with the data, before the record is settled.
        const SavedErr err;
        KESTSHARE *p = CopyWithStatus(m.pNew, KEST_SHARE_ST_FORBIDDEN, KEST_SHARE_ST_LOCKED);
        if (p == nullptr || kshareset::Store(m.db, m.oldName.c_str(), p) != 0)
            syslog(LOG_ERR, "%s:%d Failed to store share %s; its data is in %s", KLIB_SRC, __LINE__,
                   m.newName.c_str(), lower.c_str());
        KESTShareFree(p);
        err.Restore();
        ModSettle(m);
        return -1;
    }
    return 0;
}

// Decryption, recorded before its first step: the share blocked, its clear
// view staged in the new path's @tmp; once the copy is whole the record says
// so (and names where the encrypted data goes: a free name in @tmp of its
// volume), the share is locked, the plain record stored and smb.conf
// written; then the encrypted data is renamed to the recorded name, the clear
// copy placed at the new path and the encrypted data removed. A failure or a
// kill before the plain record reaches smb.conf takes it back (the share
// encrypted, stored as what is mounted); after, the next writer finishes it
// (kshareset::MoveFinish).
int ModPlaceDecrypt(Modify &m)
{
    std::string lower, staging;
    if (ModLowerOf(m.oldName, m.pOld, &lower) != 0) return -1;
    if (kshmove::StagingDirOf(lower.c_str(), &staging, nullptr) != 0) return -1;
    const std::string random = kfile::RandomHex(12);
    if (random.empty()) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    const std::string old = staging + m.oldPath.substr(m.oldPath.rfind('/')) + "." + random;
    const kshareset::MovePending decrypting{kshareset::kMoveDecrypting, m.oldName, m.newName, m.oldPath, m.newPath},
        staged{kshareset::kMoveDecryptStaged, m.oldName, m.newName, m.oldPath, m.newPath},
        oldData{kshareset::kMoveDecryptOld, m.oldName, m.newName, old, m.newPath};
    if (kshareset::MovePendingWrite({decrypting}) != 0) return -1;
    if (ModBlock(m) != 0) {
        ModSettle(m);
        return -1;
    }
    // The staged copy by its identity, recorded before the copy goes in:
    // its name in @tmp is open to every user (free again once the copy is
    // placed), and neither a take-back nor a settle touches another entry.
    kshareset::MovePending copy{kshareset::kMoveDecryptCopy, m.oldName, m.newName, "", ""};
    const kshmove::StagedHook made = [&](const std::string &stagedCopy, const struct stat &st) {
        const kfile::Fd fd(open(stagedCopy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        copy.src = stagedCopy;
        copy.dst = kshareset::StagedIdentity(fd.get(), st);
        return kshareset::MovePendingWrite({decrypting, copy});
    };
    if (kshmove::StageCopy(m.oldPath.c_str(), m.newPath.c_str(), m.pOpt, made) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data: step=0x%X, oldpath=%s, newpath=%s", KLIB_SRC, __LINE__,
               unsigned(KEST_SHARE_MOVE_TO_TMP), m.oldPath.c_str(), m.newPath.c_str());
        ModSettle(m);
        return -1;
    }
    struct stat st;
    if (kshareset::MovePendingWrite({staged, oldData, copy}) != 0) {
        ModSettle(m);
        return -1;
    }
    KESTSHARE *pLockRec = CopyWithStatus(m.pOld, 0, 0);
    KESTSHAREENCCTX ctx;
    int locked = -1;
    if (pLockRec != nullptr) {
        EncCtx(&ctx, m.oldName.c_str(), pLockRec);
        locked = KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx);
    }
    KESTShareFree(pLockRec);
    if (locked != 0 || kshareset::Store(m.db, m.oldName.c_str(), m.pNew) != 0 || kshareset::Dump(m.db) != 0) {
        // Stored encrypted again (a failed store may have taken the record),
        // then taken back as the next writer would.
        ModRestoreOld(m, m.newName, 0);
        ModSettle(m);
        return -1;
    }
    if (lstat(m.oldPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(m.oldPath.c_str());
    // What stands at the old path is not this change's to replace.
    if (lstat(m.oldPath.c_str(), &st) == 0) {
        syslog(LOG_ERR, "%s:%d %s stands; share %s stays encrypted", KLIB_SRC, __LINE__, m.oldPath.c_str(),
               m.oldName.c_str());
        KLIB_ERR(ERR_EXISTS);
        ModRestoreOld(m, m.newName, KEST_SHARE_ST_LOCKED);
        ModSettle(m);
        return -1;
    }
    if (kshmove::StagingDirMake(staging) != 0 || kshareset::Rename(lower, old, false) != 0) {
        ModRestoreOld(m, m.newName, KEST_SHARE_ST_LOCKED);
        ModSettle(m);
        return -1;
    }
    // Its mode and ACL go to the clear copy, then it is removed.
    if (kshmove::PlaceFromTmp(old.c_str(), m.newPath.c_str(), true) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Move tmp data to new share: old path: %s, new path: %s", KLIB_SRC, __LINE__,
               m.oldPath.c_str(), m.newPath.c_str());
        const SavedErr err;
        kshareset::Rename(old, lower, false);
        err.Restore();
        ModRestoreOld(m, m.newName, KEST_SHARE_ST_LOCKED);
        ModSettle(m);
        return -1;
    }
    return 0;
}

// What names the folder outside the share database. -1 when one failed;
// every one runs.
int ModFollowUps(Modify &m, int kind)
{
    // Recorded with the change: a kill before the record goes has the next
    // writer run them again, or take back what the record says they moved
    // (kshareset::MoveFinish). A record that cannot say so leaves them to the
    // settle after smb.conf, which runs them whole.
    std::string linkBefore;
    const std::string moved = kshareset::FollowUpsTaken(m.oldName, m.oldPath, m.newName, m.newPath, &linkBefore);
    int rc = 0;
    if (kshareset::MovePendingFollowUps(m.oldName, m.newName, moved, linkBefore) != 0)
        syslog(LOG_ERR, "%s:%d Failed to record what follows share %s; it follows once smb.conf is written", KLIB_SRC,
               __LINE__, m.newName.c_str());
    else
        rc = kshareset::FollowUps(m.oldName, m.oldPath, m.newName, m.newPath);
    KESTSHAREENCCTX ctx;
    if (kind == 1 && m.recorded.size() == 3) {
        // Its second form staged and recorded; the writer's settle puts it in
        // place once smb.conf names the share (and redoes what a kill left).
        std::string staged;
        kshareset::MovePending &key = m.recorded[2];
        int keyRc = kshareenc::KeyAgainStage(m.newName.c_str(), &staged);
        if (keyRc == 0) {
            key.src = staged;
            keyRc = kshareset::MovePendingWrite(m.recorded);
            if (keyRc != 0) {
                const SavedErr err;
                unlink(staged.c_str());
                key.src = "-";
                err.Restore();
            }
        }
        if (keyRc != 0) {
            syslog(LOG_ERR, "%s:%d Key re-encrypt failed.", KLIB_SRC, __LINE__);
            rc = -1;
        }
    }
    if (kind == 2) {
        // The keys are under the old name; the data already went.
        KESTSHARE *p = CopyWithStatus(m.pOld, 0, KEST_SHARE_ST_LOCKED);
        EncCtx(&ctx, m.oldName.c_str(), p);
        if (p == nullptr || KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &ctx) != 0) {
            syslog(LOG_ERR, "%s:%d Delete old data failed.", KLIB_SRC, __LINE__);
            rc = -1;
        }
        KESTShareFree(p);
    }
    return rc;
}

} // namespace

int kshareset::ModifyPlaced(KESTSHAREDB *pDb, const char *szOldName, KESTSHARE *pShare, const KESTCOPYOPT *pOpt,
                            bool *pPlaced, bool lockOrMount)
{
    *pPlaced = false;
    if (pDb == nullptr || szOldName == nullptr || pShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    Modify m;
    m.db = pDb;
    m.pNew = pShare;
    m.pOpt = pOpt;
    if (KESTShareDBGet(pDb, szOldName, &m.pOld) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get share naming %s", KLIB_SRC, __LINE__, szOldName);
        return -1;
    }
    for (const KESTSHARE *p : {const_cast<const KESTSHARE *>(m.pOld), const_cast<const KESTSHARE *>(pShare)}) {
        if (p->szPath == nullptr || p->szPath[0] == '\0') {
            syslog(LOG_ERR, "%s:%d There is no path configuration in share %s", KLIB_SRC, __LINE__, p->szName);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
    }
    m.oldName = m.pOld->szName;
    m.newName = pShare->szName;
    m.oldPath = m.pOld->szPath;
    m.newPath = pShare->szPath;
    const uint32_t oldSt = m.pOld->status, newSt = pShare->status;
    const bool oldEncrypted = (oldSt & KEST_SHARE_ST_ENCRYPTED) != 0;
    int inside = KESTFSHasMountPoint(m.oldPath.c_str());
    if (inside < 0)
        syslog(LOG_ERR, "%s:%d Fail to check KESTFSHasMountPoint(%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               m.oldPath.c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    const bool mountedInside = inside == 1 && !oldEncrypted;
    // 0 another change, 1 encryption, 2 decryption.
    int kind = 0;
    bool statusKept = false;
    if ((oldSt & 3) == KEST_SHARE_ST_ENCRYPTED && ShareStatusIsNormal(newSt)) {
        kind = 2;
    } else if (!(oldSt & 3) && (newSt & 3) == KEST_SHARE_ST_ENCRYPTED) {
        kind = 1;
    } else if ((newSt & 3) != (oldSt & 3) && !lockOrMount) {
        // Encryption turns on or off, and a share locks or mounts, only
        // through their own steps: a record read before one of them (a
        // caller's full record) would otherwise store a state no folder has.
        syslog(LOG_ERR, "%s:%d Share %s keeps its encryption state 0x%X (asked 0x%X)", KLIB_SRC, __LINE__,
               m.oldName.c_str(), unsigned(oldSt & 3), unsigned(newSt & 3));
        pShare->status = (newSt & ~uint32_t(3)) | (oldSt & 3);
        statusKept = true;
    }
    if (kind == 0 && (pShare->status & KEST_SHARE_ST_ENCRYPTED)) pShare->lenEncKey = m.pOld->lenEncKey;
    int rc;
    if (kind == 1) {
        rc = ModPlaceEncrypt(m, mountedInside);
    } else if (kind == 2) {
        rc = ModPlaceDecrypt(m);
    } else if (oldEncrypted) {
        rc = ModPlaceLocked(m);
    } else {
        rc = ModPlacePlain(m, mountedInside);
    }
    if (rc != 0) return -1;
    *pPlaced = true;
    const SavedErr err;
    rc = ModFollowUps(m, kind);
    if (statusKept) {
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    if (rc == 0) err.Restore();
    return rc;
}

int ShareModify(KESTSHAREDB *pDb, const char *szOldName, KESTSHARE *pShare, const KESTCOPYOPT *pOpt)
{
    bool placed = false;
    return kshareset::ModifyPlaced(pDb, szOldName, pShare, pOpt, &placed);
}
