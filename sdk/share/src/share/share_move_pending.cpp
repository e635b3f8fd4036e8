// The record of a folder change in flight (share_set_internal.h). It lies
// outside /tmp, which a start clears, and outside smb.conf's folder, whose
// being read-only must not stop a change that smb.conf follows later. Five
// lines an entry: kind, old name, new name, src, dst; names and paths hold no
// line break.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "share/share_enc_internal.h"
#include "share/share_set_internal.h"
#include "share_move_internal.h"

namespace {

constexpr char kPendingPath[] = "/etc/share_change.pending";
// The share lock, taken exclusive by every writer of shares.
constexpr unsigned kWriterLockEx = 70, kWriterLockRelease = 64;

using kshareset::MovePending;

int PendingWriteExact(const std::vector<MovePending> &all);

bool KnownKind(const std::string &kind)
{
    for (const char *k : {kshareset::kMoveCopied, kshareset::kMoveRenamed, kshareset::kMoveDeleted,
                          kshareset::kMoveCopying, kshareset::kMoveCopyingOver, kshareset::kMoveCopyStaged,
                          kshareset::kMoveLockedCopied,
                          kshareset::kMoveLockedRenamed, kshareset::kMoveEncrypting, kshareset::kMoveEncryptCopied,
                          kshareset::kMoveEncryptBackup, kshareset::kMoveEncryptKey, kshareset::kMoveDecrypting,
                          kshareset::kMoveDecryptStaged, kshareset::kMoveDecryptOld, kshareset::kMoveDecryptCopy,
                          kshareset::kMoveFollowUps, kshareset::kMoveDeletedNames})
        if (kind == k) return true;
    return false;
}

// Whether the entry's new record may be stored before the record goes, so
// that its follow-ups run (and may be taken back).
bool HasFollowUps(const MovePending &e)
{
    if (e.oldName == e.newName && e.src == e.dst) return false;
    for (const char *k : {kshareset::kMoveRenamed, kshareset::kMoveCopied, kshareset::kMoveLockedRenamed,
                          kshareset::kMoveLockedCopied, kshareset::kMoveEncryptCopied, kshareset::kMoveDecryptStaged})
        if (e.kind == k) return true;
    return false;
}

// The follow-ups entry of a change; nullptr when there is none (an older
// build's record).
const MovePending *FollowUpsOf(const std::vector<MovePending> &all, const MovePending &e)
{
    for (const MovePending &f : all)
        if (f.kind == kshareset::kMoveFollowUps && f.oldName == e.oldName && f.newName == e.newName) return &f;
    return nullptr;
}

// Whether the change a follow-ups entry belongs to is recorded beside it.
bool HasItsChange(const std::vector<MovePending> &all, const MovePending &f)
{
    for (const MovePending &e : all)
        if (HasFollowUps(e) && e.oldName == f.oldName && e.newName == f.newName) return true;
    return false;
}

// What is recorded; a missing record is empty. A record that does not read
// whole (torn, or a kind this build does not know) gives the entries that
// do and sets *pDamaged; without pDamaged it fails (ERR_BAD_FORMAT). 0, -1.
int PendingRead(std::vector<MovePending> *pAll, bool *pDamaged = nullptr)
{
    if (pDamaged != nullptr) *pDamaged = false;
    kfile::LineReader in;
    if (!in.Open(kPendingPath, true)) {
        if (errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%d/%m", KLIB_SRC, __LINE__, kPendingPath, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::vector<std::string> lines;
    std::string_view line;
    while (in.Next(&line)) lines.emplace_back(kfile::StripNewline(line));
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    bool damaged = lines.size() % 5 != 0;
    for (size_t i = 0; i + 5 <= lines.size(); i += 5) {
        MovePending e{lines[i], lines[i + 1], lines[i + 2], lines[i + 3], lines[i + 4]};
        if (!KnownKind(e.kind)) {
            damaged = true;
            continue;
        }
        pAll->push_back(std::move(e));
    }
    if (!damaged) return 0;
    syslog(LOG_ERR, "%s:%d %s is damaged", KLIB_SRC, __LINE__, kPendingPath);
    if (pDamaged != nullptr) {
        *pDamaged = true;
        return 0;
    }
    pAll->clear();
    KLIB_ERR(ERR_BAD_FORMAT);
    return -1;
}

// A damaged record kept aside whole for a look, beside it under a name of
// its own, before the entries that read replace it. 0, -1.
int PendingSetAside()
{
    const std::string base = std::string(kPendingPath) + ".damaged.";
    const long now = static_cast<long>(time(nullptr));
    for (long n = 0; n < 100; ++n) {
        const std::string aside = base + std::to_string(now + n);
        if (link(kPendingPath, aside.c_str()) == 0) {
            syslog(LOG_ERR, "%s:%d %s is kept as %s; the entries that read are settled", KLIB_SRC, __LINE__,
                   kPendingPath, aside.c_str());
            const int fd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int rc = fd < 0 ? -1 : fsync(fd);
            if (fd >= 0) close(fd);
            if (rc == 0) return 0;
            break;
        }
        if (errno != EEXIST) break;
    }
    syslog(LOG_ERR, "%s:%d Failed to keep the damaged %s aside, errno=%d/%m", KLIB_SRC, __LINE__, kPendingPath,
           errno);
    KLIB_ERR(ERR_WRITE_FAILED);
    return -1;
}

// Removes the record for good: the folder is synced, or a power cut could
// bring back a record of a change long finished.
int PendingRemove()
{
    if (unlink(kPendingPath) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s, errno=%d/%m", KLIB_SRC, __LINE__, kPendingPath, errno);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    const int fd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int rc = fd < 0 ? -1 : fsync(fd);
    if (fd >= 0) close(fd);
    if (rc != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// A rename on one volume that is away (or read-only) can be neither finished
// nor taken back: its entry waits in the record for the volume, and writers
// of other shares go on. Dropping it would leave the share naming one folder
// and its data in the other once the volume is back.
// An encryption's take-back renames its clear backup back on the old path's
// volume and unmounts at the new path: it waits for both.
bool Waits(const MovePending &e)
{
    // Neither names both volumes of its entry: each waits with its entry
    // (KeptWith), never alone.
    if (e.kind == kshareset::kMoveEncryptKey || e.kind == kshareset::kMoveDecryptCopy ||
        e.kind == kshareset::kMoveCopyStaged)
        return false;
    const bool encryption = e.kind == kshareset::kMoveEncrypting || e.kind == kshareset::kMoveEncryptCopied ||
                            e.kind == kshareset::kMoveEncryptBackup || e.kind == kshareset::kMoveDecrypting ||
                            e.kind == kshareset::kMoveDecryptStaged || e.kind == kshareset::kMoveDecryptOld;
    if (e.kind != kshareset::kMoveRenamed && e.kind != kshareset::kMoveLockedRenamed && !encryption) return false;
    const kshareset::SavedErr err;
    const bool away = ShareVolumeCheck(e.src.c_str()) != 1 || (encryption && ShareVolumeCheck(e.dst.c_str()) != 1);
    err.Restore();
    return away;
}

// Whether an entry is read with another and waits with it: the key an
// encryption stores again, the identity of a decryption's staged copy.
bool KeptWith(const MovePending &k, const MovePending &e)
{
    return k.oldName == e.oldName && k.newName == e.newName &&
           ((k.kind == kshareset::kMoveEncryptKey && e.kind == kshareset::kMoveEncryptCopied) ||
            (k.kind == kshareset::kMoveDecryptCopy &&
             (e.kind == kshareset::kMoveDecryptStaged || e.kind == kshareset::kMoveDecrypting)));
}

// Names are looked up ignoring case; a change of case alone is told by the
// name as stored.
bool StoredPathIs(KESTSHAREDB *pDb, const std::string &name, const std::string &path, KESTSHARE **ppShare)
{
    return KESTShareDBGet(pDb, name.c_str(), ppShare) == 0 && path == (*ppShare)->szPath &&
           name == (*ppShare)->szName;
}

// Whether a stored share keeps its folder at or below the path: that folder
// is not this change's to remove.
bool PathOfAShare(KESTSHAREDB *pDb, const std::string &path)
{
    KESTSHARE *p = nullptr;
    const kshareset::SavedErr err;
    bool found = false;
    if (KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_FIRST) == 0)
        while (!found && KESTShareDBCursorGet(pDb, &p) == 0)
            found = path == p->szPath || (std::strncmp(p->szPath, path.c_str(), path.size()) == 0 &&
                                          p->szPath[path.size()] == '/');
    KESTShareFree(p);
    err.Restore();
    return found;
}

// A folder this record made or left, removed unless a share names it.
void RemoveLeft(KESTSHAREDB *pDb, const std::string &path)
{
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) return;
    if (PathOfAShare(pDb, path)) {
        syslog(LOG_ERR, "%s:%d %s is a share's folder; it stays", KLIB_SRC, __LINE__, path.c_str());
        return;
    }
    const kshareset::SavedErr err;
    if (SHAREIRemoveDir(path.c_str(), 0) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type=[0]", KLIB_SRC, __LINE__, path.c_str());
    err.Restore();
}

// The lower folder of an encrypted share of this name at this path; "" when
// the path has no folder name.
std::string LowerOf(const std::string &name, const std::string &path)
{
    KESTSHARE s{};
    s.szName = const_cast<char *>(name.c_str());
    s.szPath = const_cast<char *>(path.c_str());
    KESTSHAREENCCTX ctx{};
    ctx.pShare = &s;
    const kshareset::SavedErr err;
    const std::string lower = KESTShareEncryptionPathGet(&ctx) == 0 ? ctx.szEncPath : "";
    err.Restore();
    return lower;
}

// The keys of a share whose name changed go under the name the store gives
// it; those under `from` are whole (a key is renamed into place before the
// old one goes). Taken back, a key still under the old name is the share's
// own and is never replaced: what stands under the new one is the copy a
// killed rename wrote (or a stale key the rename would have replaced). 0, -1.
int KeysFollow(const std::string &from, const std::string &to, bool back)
{
    struct stat st;
    const std::string fromKey = std::string(SZD_SHARE_ENC_KEY) + "/" + from;
    if (from == to || lstat(fromKey.c_str(), &st) != 0) return 0;
    if (back && lstat((std::string(SZD_SHARE_ENC_KEY) + "/" + to).c_str(), &st) == 0) {
        if (unlink(fromKey.c_str()) == 0 || errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d Failed to remove %s, errno=%d/%m", KLIB_SRC, __LINE__, fromKey.c_str(), errno);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    KESTSHARE s{};
    s.szName = const_cast<char *>(from.c_str());
    KESTSHAREENCCTX ctx;
    kshareset::EncCtx(&ctx, to.c_str(), &s);
    if (KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &ctx) == 0) return 0;
    syslog(LOG_ERR, "%s:%d Failed to rename encrypted key [%s] -> [%s].", KLIB_SRC, __LINE__, from.c_str(), to.c_str());
    return -1;
}

// A locked share's change on its volume carried from one name and path to
// the other (back: to the old ones): its lower folder (unless only the other
// one stands), the working files of its path, its keys. 0, -1.
int LockedRenameFollow(const std::string &fromName, const std::string &fromPath, const std::string &toName,
                       const std::string &toPath, bool back)
{
    const std::string from = LowerOf(fromName, fromPath), to = LowerOf(toName, toPath);
    struct stat st;
    if (from != to && lstat(from.c_str(), &st) == 0 && lstat(to.c_str(), &st) != 0 &&
        kshareset::Rename(from, to) != 0)
        return -1;
    kshareset::RenameFolderEA(fromPath, toPath, to);
    return KeysFollow(fromName, toName, back);
}

// The clear view of an encryption mounted at path goes: the record of what
// is taken back says nothing is mounted there. 0, -1 (still mounted).
int ClearViewGone(const std::string &name, const std::string &path)
{
    if (!kshareenc::IsMountPoint(path)) return 0;
    KESTSHARE s{};
    s.szName = const_cast<char *>(name.c_str());
    s.szPath = const_cast<char *>(path.c_str());
    s.status = KEST_SHARE_ST_ENCRYPTED;
    KESTSHAREENCCTX ctx;
    kshareset::EncCtx(&ctx, name.c_str(), &s);
    const kshareset::SavedErr err;
    KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx);
    if (!kshareenc::IsMountPoint(path)) {
        err.Restore();
        return 0;
    }
    syslog(LOG_ERR, "%s:%d %s stays mounted; the change of share %s waits", KLIB_SRC, __LINE__, path.c_str(),
           name.c_str());
    KLIB_ERR(ERR_ENCRYPTION_TOOL);
    return -1;
}

// The clear backup recorded beside an encryption's entry; "" when none is.
std::string BackupOfEntry(const std::vector<MovePending> &all, const MovePending &e)
{
    for (const MovePending &b : all)
        if (b.kind == kshareset::kMoveEncryptBackup && b.oldName == e.oldName && b.newName == e.newName) return b.src;
    return "";
}

// Whether a key entry names what the key store stages: "-" (nothing yet),
// or a file "@new." and six letters or digits in the key folder itself.
bool StagedKeyForm(const std::string &staged)
{
    const std::string form = std::string(SZD_SHARE_ENC_KEY) + "/@new.";
    if (staged == "-") return true;
    if (staged.size() != form.size() + 6 || staged.compare(0, form.size(), form) != 0) return false;
    for (size_t i = form.size(); i < staged.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(staged[i]))) return false;
    return true;
}

// The entry of the key an encryption stores again, recorded beside its
// entry; -1 when none is. One naming another path (a damaged record) is
// refused, logged: that path is never renamed over a key, nor removed.
long KeyEntryOf(const std::vector<MovePending> &all, const MovePending &e)
{
    for (size_t i = 0; i < all.size(); ++i) {
        const MovePending &k = all[i];
        if (k.kind != kshareset::kMoveEncryptKey || k.oldName != e.oldName || k.newName != e.newName) continue;
        if (StagedKeyForm(k.src)) return long(i);
        syslog(LOG_ERR, "%s:%d %s is no key staged in %s; the key of share %s is not stored again", KLIB_SRC,
               __LINE__, k.src.c_str(), SZD_SHARE_ENC_KEY, k.newName.c_str());
        return -1;
    }
    return -1;
}

// The key of a finished encryption stored again as its entry says: staged
// first when nothing is (the record then names what is staged), then put
// in place. Only logged: a key that cannot follow never holds the writers,
// and the key keeps the phrase it was stored with.
void KeyStoredAgain(std::vector<MovePending> *pAll, size_t at)
{
    MovePending &k = (*pAll)[at];
    const kshareset::SavedErr err;
    int rc = 0;
    if (k.src == "-") {
        std::string staged;
        rc = kshareenc::KeyAgainStage(k.newName.c_str(), &staged);
        if (rc == 0) {
            k.src = staged;
            rc = PendingWriteExact(*pAll);
            if (rc != 0) unlink(staged.c_str());
        }
    }
    if (rc == 0) rc = kshareenc::KeyAgainPlace(k.newName.c_str(), k.src);
    if (rc != 0)
        syslog(LOG_ERR, "%s:%d Failed to store the key of share %s again, kesterr=0x%04X", KLIB_SRC, __LINE__,
               k.newName.c_str(), KLIBCErrGet());
    err.Restore();
}

// An encryption taken back: the clear view unmounted, the backup renamed back
// to the old path, the share stored plain; the new lower folder goes once
// smb.conf says so. 0, -1 (the record stays).
int EncryptTakeBack(KESTSHAREDB *pDb, const MovePending &e, const std::string &backup, bool *pStoreChanged,
                    std::vector<std::string> *pRemove)
{
    if (ClearViewGone(e.newName, e.dst) != 0) return -1;
    struct stat st;
    if (!backup.empty() && lstat(backup.c_str(), &st) == 0) {
        // Only the empty folder a mount made may stand at the old path.
        if (lstat(e.src.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || rmdir(e.src.c_str()) != 0)) {
            syslog(LOG_ERR, "%s:%d %s stands; the clear data of %s waits in %s", KLIB_SRC, __LINE__, e.src.c_str(),
                   e.oldName.c_str(), backup.c_str());
            KLIB_ERR(ERR_EXISTS);
            return -1;
        }
        if (kshareset::Rename(backup, e.src) != 0) return -1;
    }
    if (e.dst != e.src) rmdir(e.dst.c_str());
    pRemove->push_back(LowerOf(e.newName, e.dst));
    KESTSHARE *p = nullptr;
    const uint32_t encryption = 3 | KEST_SHARE_ST_FORBIDDEN;
    if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) == 0 && (p->status & encryption) != 0) {
        p->status &= ~encryption;
        if (kshareset::Store(pDb, e.oldName.c_str(), p) != 0) {
            KESTShareFree(p);
            return -1;
        }
        *pStoreChanged = true;
    }
    KESTShareFree(p);
    return 0;
}

// A finished encryption's share, no longer blocked, stored as what is
// mounted: locked when its clear view is not there, mounted when it is (the
// encryption stores it locked before its first step, and mounted only once
// the copy is whole: a kill between the two leaves the view the change was
// making, which it would have served). 0, -1.
int EncryptSettleMount(KESTSHAREDB *pDb, KESTSHARE *p, bool *pStoreChanged)
{
    const bool mounted = kshareenc::IsMountPoint(p->szPath);
    const uint32_t was = p->status;
    p->status &= ~uint32_t(KEST_SHARE_ST_FORBIDDEN | KEST_SHARE_ST_LOCKED);
    if (!mounted) p->status |= KEST_SHARE_ST_LOCKED;
    if (p->status == was) return 0;
    if (kshareset::Store(pDb, p->szName, p) != 0) return -1;
    *pStoreChanged = true;
    return 0;
}

// The clear backup of a finished encryption, removed where the record names
// it (a kill midway leaves the rest to the next writer). False when some of
// it stays; logged.
bool ClearBackupGone(const std::string &backup, const std::string &name)
{
    struct stat st;
    if (backup.empty() || lstat(backup.c_str(), &st) != 0) return true;
    const kshareset::SavedErr err;
    const bool gone = SHAREIRemoveDir(backup.c_str(), 0) >= 0 && lstat(backup.c_str(), &st) != 0;
    if (!gone) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type = [0]", KLIB_SRC, __LINE__,
               backup.c_str());
        syslog(LOG_ERR, "%s:%d %s still holds the clear data of %s", KLIB_SRC, __LINE__, backup.c_str(),
               name.c_str());
    }
    err.Restore();
    return gone;
}

// The inode's generation, which a file system that has one (ext2 to ext4)
// changes each time it gives the inode out. False where none is given.
bool GenerationOf(int fd, unsigned *pGen)
{
    unsigned int gen = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETVERSION, &gen) != 0) return false;
    *pGen = gen;
    return true;
}

// Whether what stands at a path (not followed) is the folder of this identity.
// By its inode on the volume of the folder holding it: a volume back after a
// restart, or taken away and put back, may carry another device number, and
// a folder on another volume stands there only as a mount point. With a
// generation recorded, the folder's must match: the staged folder removed
// (a failed place, a failed copy), its inode may go to a folder a user makes
// at the free name.
bool IsRecordedFolder(const std::string &path, const std::string &identity)
{
    struct stat st, parent;
    unsigned long long dev = 0, ino = 0, gen = 0;
    char tail = 0;
    const size_t slash = path.rfind('/');
    const int fields = std::sscanf(identity.c_str(), "%llu %llu %llu%c", &dev, &ino, &gen, &tail);
    if (slash == std::string::npos || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        lstat(path.substr(0, slash == 0 ? 1 : slash).c_str(), &parent) != 0 || st.st_dev != parent.st_dev ||
        (fields != 2 && fields != 3) || static_cast<unsigned long long>(st.st_ino) != ino)
        return false;
    if (fields == 2) return true;
    const kfile::Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held;
    unsigned now = 0;
    return fstat(fd.get(), &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
           GenerationOf(fd.get(), &now) && now == gen;
}

// A taken-back change's staged copy at dst's name in @tmp (open to every
// user) goes: only the folder of the recorded identity; without one (killed
// before the folder was made, or an older build's record) only a folder of
// root's, which no user can make there. Anything else was made at the name
// once it was free: it stays, logged.
void StagedCopyGone(const MovePending &e, const std::string &identity)
{
    std::string staging;
    const kshareset::SavedErr err;
    if (kshmove::StagingDirOf(e.dst.c_str(), &staging, nullptr) == 0) {
        const std::string staged = staging + e.dst.substr(e.dst.rfind('/'));
        struct stat st;
        if (lstat(staged.c_str(), &st) == 0) {
            if (identity.empty() ? S_ISDIR(st.st_mode) && st.st_uid == geteuid()
                                 : IsRecordedFolder(staged, identity))
                KESTShareMove(e.src.c_str(), e.dst.c_str(), KEST_SHARE_MOVE_TMP_REMOVE, nullptr);
            else
                syslog(LOG_ERR, "%s:%d %s is not the copy the change of share %s staged; it stays", KLIB_SRC,
                       __LINE__, staged.c_str(), e.oldName.c_str());
        }
    }
    err.Restore();
}

// The identity recorded beside a change's entry in an entry of this kind
// ("<device> <inode>"); "" when none is.
std::string StagedIdentityOf(const std::vector<MovePending> &all, const MovePending &e, const char *kind)
{
    for (const MovePending &b : all)
        if (b.kind == kind && b.oldName == e.oldName && b.newName == e.newName) return b.dst;
    return "";
}

// A decryption taken back: the staged clear copy gone, the share unblocked
// and stored as what is mounted. 0, -1.
int DecryptTakeBack(KESTSHAREDB *pDb, const MovePending &e, const std::string &copy, bool *pStoreChanged)
{
    StagedCopyGone(e, copy);
    KESTSHARE *p = nullptr;
    int rc = 0;
    if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) == 0) {
        const uint32_t was = p->status;
        p->status &= ~uint32_t(KEST_SHARE_ST_FORBIDDEN | KEST_SHARE_ST_LOCKED);
        p->status |= KEST_SHARE_ST_ENCRYPTED | (kshareenc::IsMountPoint(e.src) ? 0 : KEST_SHARE_ST_LOCKED);
        if (p->status != was) {
            rc = kshareset::Store(pDb, e.oldName.c_str(), p);
            *pStoreChanged = rc == 0;
        }
    }
    KESTShareFree(p);
    return rc;
}

// Where the encrypted data of a decryption goes, recorded beside its entry;
// "" when none is (an older build's record).
std::string DecryptOldOfEntry(const std::vector<MovePending> &all, const MovePending &e)
{
    for (const MovePending &b : all)
        if (b.kind == kshareset::kMoveDecryptOld && b.oldName == e.oldName && b.newName == e.newName) return b.src;
    return "";
}

// A decryption the store names finished: the encrypted data moved to the
// recorded name in @tmp (an older record's: to the old path), the staged
// clear copy placed at the new path (only the folder of the recorded
// identity, when one is recorded: anything else at its name is a user's
// entry, made after the copy was placed), the keys of the old name removed;
// the encrypted data goes once smb.conf says so (*pRemove). 0, -1.
int DecryptFinish(const MovePending &e, const std::string &old, const std::string &copy,
                  std::vector<std::string> *pRemove)
{
    const std::string lower = LowerOf(e.oldName, e.src);
    struct stat st;
    if (!lower.empty() && lstat(lower.c_str(), &st) == 0) {
        if (ClearViewGone(e.oldName, e.src) != 0) return -1;
        if (lstat(e.src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(e.src.c_str());
        std::string staging;
        if (!old.empty() && (kshmove::StagingDirOf(lower.c_str(), &staging, nullptr) != 0 ||
                             kshmove::StagingDirMake(staging) != 0))
            return -1;
        if (kshareset::Rename(lower, old.empty() ? e.src : old, false) != 0) return -1;
    }
    std::string staging;
    const bool staged = kshmove::StagingDirOf(e.dst.c_str(), &staging, nullptr) == 0 &&
                        lstat((staging + e.dst.substr(e.dst.rfind('/'))).c_str(), &st) == 0;
    const bool ours = staged && (copy.empty() || IsRecordedFolder(staging + e.dst.substr(e.dst.rfind('/')), copy));
    if (staged && !ours)
        syslog(LOG_ERR, "%s:%d %s is not the copy the decryption of %s staged; it stays", KLIB_SRC, __LINE__,
               (staging + e.dst.substr(e.dst.rfind('/'))).c_str(), e.oldName.c_str());
    if (ours && (old.empty() ? KESTShareMove(e.src.c_str(), e.dst.c_str(), KEST_SHARE_MOVE_FROM_TMP, nullptr)
                             : kshmove::PlaceFromTmp(old.c_str(), e.dst.c_str(), true)) != 0)
        return -1;
    if (!old.empty()) pRemove->push_back(old);
    // Keys left under the name would open a later share of it.
    KESTSHARE s{};
    s.szName = const_cast<char *>(e.oldName.c_str());
    s.szPath = const_cast<char *>(e.dst.c_str());
    s.status = KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED;
    KESTSHAREENCCTX ctx;
    kshareset::EncCtx(&ctx, e.oldName.c_str(), &s);
    const kshareset::SavedErr err;
    if (KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &ctx) != 0)
        syslog(LOG_ERR, "%s:%d Delete old data failed.", KLIB_SRC, __LINE__);
    err.Restore();
    return 0;
}

// The key and its backup of a deleted share the store no longer has: a new
// share of the name must not open with them. Only logged.
void DeletedKeysGone(const std::string &name)
{
    KESTSHAREENCCTX ctx{};
    if (name.size() >= sizeof ctx.szName || !kshareenc::NameUsable(name.c_str())) return;
    std::snprintf(ctx.szName, sizeof ctx.szName, "%s", name.c_str());
    const kshareset::SavedErr err;
    for (const std::string &f : {kshareenc::BackupOf(ctx.szName), kshareenc::KeyFileOf(&ctx)})
        if (!f.empty() && unlink(f.c_str()) != 0 && errno != ENOENT)
            syslog(LOG_ERR, "%s:%d Failed to remove %s, errno=%d/%m", KLIB_SRC, __LINE__, f.c_str(), errno);
    err.Restore();
}

// The follow-ups of a change to run once it is settled.
struct Follow {
    MovePending e;        // from oldName and src to newName and dst
    bool all = true;      // every step, else only those `moved` lists
    std::string moved, linkBack;
};

// The follow-ups of a change whose new record may have been stored: old to
// new when finished, every step; new to old when taken back, only the steps
// its follow-ups entry says moved something (none while they had not begun;
// every one for an older build's record, which has no such entry).
void FollowLater(std::vector<Follow> *pFollow, const std::vector<MovePending> &all, const MovePending &e, bool back)
{
    if (e.oldName == e.newName && e.src == e.dst) return;
    if (!back) {
        pFollow->push_back({e, true, "", ""});
        return;
    }
    Follow f{{e.kind, e.newName, e.oldName, e.dst, e.src}, true, "", ""};
    if (const MovePending *rec = FollowUpsOf(all, e)) {
        if (rec->src.rfind("moved:", 0) != 0) return;
        f.all = false;
        f.moved = rec->src.substr(6);
        f.linkBack = rec->dst;
    }
    pFollow->push_back(f);
}

} // namespace

int kshareset::MovePendingWrite(const std::vector<MovePending> &mine)
{
    // The entries that wait for their volume stay beside this writer's own.
    std::vector<MovePending> all, before;
    {
        const kshareset::SavedErr err;
        bool damaged = false;
        if (PendingRead(&before, &damaged) == 0) {
            for (const MovePending &p : before)
                if (p.kind != kshareset::kMoveFollowUps && Waits(p)) {
                    all.push_back(p);
                    if (const MovePending *f = FollowUpsOf(before, p)) all.push_back(*f);
                    for (const MovePending &k : before)
                        if (KeptWith(k, p)) all.push_back(k);
                }
        }
        err.Restore();
        // What does not read is kept aside, never dropped.
        if (damaged && PendingSetAside() != 0) return -1;
    }
    all.insert(all.end(), mine.begin(), mine.end());
    // Each change whose follow-ups run says, from the start, that they have
    // not begun: a take-back before they do moves nothing back.
    for (const MovePending &e : mine)
        if (HasFollowUps(e) && FollowUpsOf(mine, e) == nullptr)
            all.push_back({kshareset::kMoveFollowUps, e.oldName, e.newName, "pending", ""});
    return PendingWriteExact(all);
}

namespace {

// The record made to hold exactly these entries (none: removed). 0, -1.
int PendingWriteExact(const std::vector<MovePending> &all)
{
    if (all.empty()) return PendingRemove();
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginReplace(kPendingPath, 0600);
    for (const MovePending &p : all) {
        for (const std::string *s : {&p.kind, &p.oldName, &p.newName, &p.src, &p.dst}) {
            if (e == 0 && (std::strchr(s->c_str(), '\n') != nullptr || s->size() != std::strlen(s->c_str())))
                e = ERR_BAD_PARAMETERS;
            if (e == 0 && (!kfile::Put(rw.Out(), *s) || !kfile::Put(rw.Out(), "\n"))) e = ERR_WRITE_FAILED;
        }
    }
    if (e == 0) e = rw.Commit();
    if (e == 0) return 0;
    syslog(LOG_ERR, "%s:%d Failed to write %s, kesterr=0x%04X", KLIB_SRC, __LINE__, kPendingPath, e);
    KLIB_ERR(e);
    return -1;
}

} // namespace

std::string kshareset::StagedIdentity(int fd, const struct stat &st)
{
    std::string id = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                     std::to_string(static_cast<unsigned long long>(st.st_ino));
    struct stat held;
    unsigned gen = 0;
    if (fd >= 0 && fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
        GenerationOf(fd, &gen))
        id += " " + std::to_string(gen);
    return id;
}

bool kshareset::MovePendingAny()
{
    struct stat st;
    return lstat(kPendingPath, &st) == 0;
}

bool kshareset::MovePendingHolds(const char *szName)
{
    std::vector<MovePending> all;
    const SavedErr err;
    // A record that does not read holds every name: none is known free.
    const bool unread = PendingRead(&all) != 0;
    err.Restore();
    if (unread) return true;
    for (const MovePending &e : all)
        if (KLIBCUnicodeUTF8StrCaseCmp(e.oldName.c_str(), szName) == 0 ||
            KLIBCUnicodeUTF8StrCaseCmp(e.newName.c_str(), szName) == 0)
            return true;
    return false;
}

int kshareset::MovePendingFollowUps(const std::string &oldName, const std::string &newName, const std::string &moved,
                                    const std::string &linkBefore)
{
    std::vector<MovePending> all;
    if (PendingRead(&all) != 0) return -1;
    for (MovePending &f : all)
        if (f.kind == kMoveFollowUps && f.oldName == oldName && f.newName == newName) {
            f.src = "moved:" + moved;
            f.dst = linkBefore;
            return PendingWriteExact(all);
        }
    return 0;
}

int kshareset::MoveFinish(KESTSHAREDB *pDb, bool dumped, bool *pClearLeft)
{
    const SavedErr before;
    std::vector<MovePending> all;
    bool damaged = false;
    if (PendingRead(&all, &damaged) != 0) return -1;
    // A damaged record blocks no writer: it is kept aside and what reads is
    // settled; the record is written again with what waits.
    if (damaged && (PendingSetAside() != 0 || PendingWriteExact(all) != 0)) return -1;
    if (all.empty()) return 0;
    // 1. Decide from the store, which smb.conf built unless this writer
    //    changed it, and take back what did not happen.
    std::vector<std::string> removeAfterDump, keysAfterDump;
    std::vector<std::pair<std::string, std::string>> backupsAfterDump;
    std::vector<size_t> keysAgain; // entries of keys to store again
    std::vector<MovePending> namesAfterDump; // pass 2 of deletions
    std::vector<Follow> follow;
    bool storeChanged = false, acted = false, orphans = false;
    for (const MovePending &e : all) {
        KESTSHARE *p = nullptr;
        if (e.kind == kMoveFollowUps && !HasItsChange(all, e)) {
            // Its change did not read: nothing says which way to move them.
            syslog(LOG_ERR, "%s:%d The follow-ups of share %s to %s have no change recorded; dropped", KLIB_SRC,
                   __LINE__, e.oldName.c_str(), e.newName.c_str());
            orphans = true;
        }
        if (e.kind == kMoveEncryptBackup || e.kind == kMoveEncryptKey || e.kind == kMoveDecryptOld ||
            e.kind == kMoveDecryptCopy || e.kind == kMoveCopyStaged || e.kind == kMoveFollowUps)
            continue; // read with its entry
        if (Waits(e)) {
            syslog(LOG_ERR, "%s:%d The change of share %s from %s to %s waits for its volume", KLIB_SRC, __LINE__,
                   e.oldName.c_str(), e.src.c_str(), e.dst.c_str());
            continue;
        }
        acted = true;
        if (e.kind == kMoveEncrypting || e.kind == kMoveEncryptCopied) {
            const std::string backup = BackupOfEntry(all, e);
            int rc;
            if (e.kind == kMoveEncryptCopied && KESTShareDBGet(pDb, e.newName.c_str(), &p) == 0 &&
                e.newName == p->szName && e.dst == p->szPath && (p->status & KEST_SHARE_ST_ENCRYPTED)) {
                rc = EncryptSettleMount(pDb, p, &storeChanged);
                backupsAfterDump.emplace_back(backup, e.newName);
                if (const long key = KeyEntryOf(all, e); key >= 0) keysAgain.push_back(size_t(key));
                FollowLater(&follow, all, e, false);
            } else {
                syslog(LOG_ERR, "%s:%d The encryption of %s did not finish; it is taken back", KLIB_SRC, __LINE__,
                       e.oldName.c_str());
                rc = EncryptTakeBack(pDb, e, backup, &storeChanged, &removeAfterDump);
                // A key staged for it is not the share's.
                const long key = KeyEntryOf(all, e);
                if (key >= 0 && all[size_t(key)].src != "-") unlink(all[size_t(key)].src.c_str());
                if (e.kind == kMoveEncryptCopied) FollowLater(&follow, all, e, true);
            }
            KESTShareFree(p);
            if (rc != 0) return -1;
            continue;
        }
        if (e.kind == kMoveDecrypting || e.kind == kMoveDecryptStaged) {
            int rc;
            if (e.kind == kMoveDecryptStaged && KESTShareDBGet(pDb, e.newName.c_str(), &p) == 0 &&
                e.newName == p->szName && e.dst == p->szPath && (p->status & 3) == 0) {
                rc = DecryptFinish(e, DecryptOldOfEntry(all, e), StagedIdentityOf(all, e, kMoveDecryptCopy), &removeAfterDump);
                FollowLater(&follow, all, e, false);
            } else {
                syslog(LOG_ERR, "%s:%d The decryption of %s did not finish; it is taken back", KLIB_SRC, __LINE__,
                       e.oldName.c_str());
                rc = DecryptTakeBack(pDb, e, StagedIdentityOf(all, e, kMoveDecryptCopy), &storeChanged);
                if (e.kind == kMoveDecryptStaged) FollowLater(&follow, all, e, true);
            }
            KESTShareFree(p);
            if (rc != 0) return -1;
            continue;
        }
        if (e.kind == kMoveDeletedNames) {
            // Pass 2 of a deletion whose share the store lost; else the
            // deletion is taken back and the names stay.
            if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) != 0) namesAfterDump.push_back(e);
        } else if (e.kind == kMoveDeleted) {
            // By name: an encrypted share's lower folder is no share path.
            if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) != 0) {
                // Gone from the store: its folder goes, wherever it got to.
                removeAfterDump.push_back(e.src);
                removeAfterDump.push_back(e.dst);
                keysAfterDump.push_back(e.oldName);
            } else if (!e.dst.empty() && access(e.src.c_str(), F_OK) != 0 && access(e.dst.c_str(), F_OK) == 0) {
                Rename(e.dst, e.src);
            }
        } else if (e.kind != kMoveCopying && e.kind != kMoveCopyingOver && StoredPathIs(pDb, e.newName, e.dst, &p)) {
            FollowLater(&follow, all, e, false);
            if (e.kind == kMoveCopied) removeAfterDump.push_back(e.src);
            if (e.kind == kMoveLockedCopied) {
                if (KeysFollow(e.oldName, e.newName, false) != 0) {
                    KESTShareFree(p);
                    return -1;
                }
                removeAfterDump.push_back(LowerOf(e.oldName, e.src));
            }
            if (e.kind == kMoveLockedRenamed && LockedRenameFollow(e.oldName, e.src, e.newName, e.dst, false) != 0) {
                KESTShareFree(p);
                return -1;
            }
        } else {
            syslog(LOG_ERR, "%s:%d The move of %s from %s to %s did not finish; it is taken back", KLIB_SRC,
                   __LINE__, e.oldName.c_str(), e.src.c_str(), e.dst.c_str());
            // The new record may have been stored (and followed) only after
            // the copy was whole.
            if (e.kind != kMoveCopying && e.kind != kMoveCopyingOver) FollowLater(&follow, all, e, true);
            if (e.kind == kMoveCopying || e.kind == kMoveCopyingOver) {
                // The staged copy is nobody's; a kill may have placed it at dst.
                StagedCopyGone(e, StagedIdentityOf(all, e, kMoveCopyStaged));
                if (e.kind == kMoveCopying) removeAfterDump.push_back(e.dst);
            } else if (e.kind == kMoveCopied) {
                removeAfterDump.push_back(e.dst);
            } else if (e.kind == kMoveLockedCopied) {
                if (KeysFollow(e.newName, e.oldName, true) != 0) {
                    KESTShareFree(p);
                    return -1;
                }
                removeAfterDump.push_back(LowerOf(e.newName, e.dst));
            } else if (e.kind == kMoveLockedRenamed) {
                if (LockedRenameFollow(e.newName, e.dst, e.oldName, e.src, true) != 0) {
                    KESTShareFree(p);
                    return -1;
                }
            } else if (access(e.src.c_str(), F_OK) != 0 && access(e.dst.c_str(), F_OK) == 0) {
                Rename(e.dst, e.src);
            }
            // The old share was blocked while its data was copied.
            if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) == 0 && (p->status & KEST_SHARE_ST_FORBIDDEN)) {
                p->status &= ~uint32_t(KEST_SHARE_ST_FORBIDDEN);
                if (Store(pDb, e.oldName.c_str(), p) != 0) {
                    KESTShareFree(p);
                    return -1;
                }
                storeChanged = true;
            }
        }
        KESTShareFree(p);
    }
    // Only waiting entries: nothing to write, but for follow-ups entries
    // without their change, which would hold their names for good.
    if (!acted) {
        if (orphans && MovePendingWrite({}) != 0) return -1;
        before.Restore();
        return 0;
    }
    // 2. smb.conf names what the store names before any folder goes.
    if ((!dumped || storeChanged) && Dump(pDb) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to write smb.conf; the recorded change waits", KLIB_SRC, __LINE__);
        return -1;
    }
    for (const std::string &path : removeAfterDump) RemoveLeft(pDb, path);
    for (const std::string &name : keysAfterDump) {
        KESTSHARE *p = nullptr;
        if (KESTShareDBGet(pDb, name.c_str(), &p) != 0) DeletedKeysGone(name);
        KESTShareFree(p);
    }
    for (const MovePending &e : namesAfterDump) {
        const SavedErr err;
        char *end = nullptr;
        const unsigned long status = std::strtoul(e.dst.c_str(), &end, 10);
        KESTSHARE *p = nullptr;
        if (KESTShareDBGet(pDb, e.oldName.c_str(), &p) != 0)
            DeletedNamesGone(e.oldName, e.src, end != e.dst.c_str() && *end == '\0' ? uint32_t(status) : 0,
                             PathStored(pDb, e.src));
        KESTShareFree(p);
        err.Restore();
    }
    for (const size_t at : keysAgain) KeyStoredAgain(&all, at);
    for (const auto &[backup, name] : backupsAfterDump)
        if (!ClearBackupGone(backup, name) && pClearLeft != nullptr) *pClearLeft = true;
    // What names the share outside the store follows it as settled; only
    // logged: a setting that cannot follow must not hold every writer.
    for (const Follow &f : follow) {
        const SavedErr err;
        if (FollowUps(f.e.oldName, f.e.src, f.e.newName, f.e.dst, f.all ? nullptr : &f.moved, f.linkBack) != 0)
            syslog(LOG_ERR, "%s:%d Failed to carry the settings of share %s over to %s", KLIB_SRC, __LINE__,
                   f.e.oldName.c_str(), f.e.newName.c_str());
        err.Restore();
    }
    if (MovePendingWrite({}) != 0) return -1;
    before.Restore();
    return 0;
}

int kshareset::MoveFinishLocked()
{
    if (KLIBCFileLock(kWriterLockEx, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock smb.conf.", KLIB_SRC, __LINE__);
        return -1;
    }
    KESTSHAREDB *pDb = KESTShareDBOpenDefault();
    int rc = pDb == nullptr ? -1 : MoveFinish(pDb, false);
    if (pDb == nullptr) KLIB_ERR(ERR_OPEN_FAILED);
    KESTShareDBClose(pDb);
    const SavedErr err;
    if (KLIBCFileUnlock(kWriterLockRelease) != 0 && rc == 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    err.Restore();
    return rc;
}
