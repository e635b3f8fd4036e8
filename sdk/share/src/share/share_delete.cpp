// Deleting shares in two passes under the exclusive share lock: first only
// what can be undone (mounts, the lock of an encrypted share, the folders
// moved into @tmp, the record), then smb.conf, and only after it was
// written everything else that names the shares. A share still in the store
// or in smb.conf keeps its folders; a moved folder is either put back or
// handed to the background removal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/conf.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/fs.h"
#include "kest/mresult.h"
#include "kest/proc.h"
#include "kest/share.h"
#include "kest/usbcopy.h"
#include "kestshare/writer_lock.h"
#include "share/share_internal.h"
#include "share/share_set_internal.h"
#include "share_move_internal.h"

namespace {

constexpr unsigned kDelLockShared = 69, kDelLockEx = 70, kDelLockRelease = 64;
constexpr unsigned kDelNotDone = ERR_CHILD_FAILED;
constexpr uint32_t kDelMountMask = FS_MASK_CIFS | FS_MASK_ISO9660 | FS_MASK_UDF;

using kshareset::SavedErr;

struct DelMove {
    std::string from, to; // the folder and its name in @tmp
};

struct DelItem {
    KESTSHARE *pShare = nullptr; // the record as stored (lookup, then read again)
    KESTSHARE holder{};          // a name that was not found
    std::string holderName;
    bool deleted = false;
    bool lockedHere = false; // locked by this call and not mounted again
    bool pathOfAnother = false; // another stored share has its path (pass 2)
    std::vector<std::string> folders; // to go into @tmp (clean data)
    std::vector<DelMove> moves;
    DelItem() = default;
    DelItem(const DelItem &) = delete;
    DelItem &operator=(const DelItem &) = delete;
    ~DelItem() { KESTShareFree(pShare); }
};

struct Del {
    KLIBMRESULT *pRes = nullptr;
    std::vector<DelItem> items;
    std::vector<KESTSHARE *> recs; // what the plug-ins see, per item
    int clean = 0;
    KESTSHAREDB *pDb = nullptr;
    bool supSD = false, supUSB = false;
    bool changed = false;
    explicit Del(int n) : items(size_t(n)), recs(size_t(n), nullptr) {}
};

int DelSetCode(Del &d, size_t i, unsigned code)
{
    if (KLIBCMResultSetCoreError(d.pRes, unsigned(i), code) == 0) return 0;
    syslog(LOG_DEBUG, "%s:%d KLIBCMResultSetCoreError fail", KLIB_SRC, __LINE__);
    return -1;
}

unsigned DelCode(const Del &d, size_t i) { return d.pRes->coreError[i]; }

void DelUse(Del &d, size_t i, KESTSHARE *p)
{
    if (d.items[i].pShare != p) KESTShareFree(d.items[i].pShare);
    d.items[i].pShare = p;
    d.recs[i] = p;
}

// Step 3: every name looked up under the shared lock. 0, -1.
int DelLookup(Del &d, const char *const *rgszName)
{
    if (KLIBCFileLock(kDelLockShared, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = 0;
    KESTSHAREDB *pDb = KESTShareDBOpenDefault();
    if (pDb == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        rc = -1;
    }
    for (size_t i = 0; pDb != nullptr && i < d.items.size(); ++i) {
        const char *szName = rgszName[i];
        DelItem &it = d.items[i];
        if (szName == nullptr || szName[0] == '\0') {
            if (DelSetCode(d, i, ERR_BAD_PARAMETERS) != 0) rc = -1;
        } else if (KESTShareDBGet(pDb, szName, &it.pShare) == 0) {
            d.recs[i] = it.pShare;
        } else {
            syslog(LOG_ERR, "%s:%d Fail to get share info", KLIB_SRC, __LINE__);
            KESTShareFree(it.pShare);
            it.pShare = nullptr;
            if (DelSetCode(d, i, KLIBCErrGet()) != 0) rc = -1;
            it.holderName = szName;
            it.holder.szName = it.holderName.data();
            it.holder.szComment = it.holder.szPath = it.holder.szDenyList = it.holder.szRWList =
                it.holder.szROList = const_cast<char *>("");
            d.recs[i] = &it.holder;
        }
        if (rc != 0) break;
    }
    KESTShareDBClose(pDb);
    if (KLIBCFileUnlock(kDelLockRelease) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
    return rc;
}

void DelCtx(KESTSHAREENCCTX *pCtx, KESTSHARE *pShare, uint32_t kind)
{
    kshareset::EncCtx(pCtx, pShare->szName, pShare, kind);
}

// Puts a moved folder back; false (logged) when it cannot go back.
bool DelMoveBack(const DelMove &m)
{
    if (kshareset::Rename(m.to, m.from) == 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to move %s back to %s; the data stays at %s", KLIB_SRC, __LINE__, m.to.c_str(),
           m.from.c_str(), m.to.c_str());
    return false;
}

void DelMovesBack(DelItem &it)
{
    for (auto m = it.moves.rbegin(); m != it.moves.rend(); ++m) DelMoveBack(*m);
    it.moves.clear();
}

// An encrypted share this call locked: mounted again when it mounts
// automatically (only then does its key file hold the pass phrase), else
// stored locked, which matches its folder.
void DelRemount(Del &d, DelItem &it)
{
    if (!it.lockedHere) return;
    KESTSHARE *p = it.pShare;
    if (p->status & KEST_SHARE_ST_AUTODECRYPT) {
        KESTSHARE *pMount = kshareset::CopyWithStatus(p, 0, KEST_SHARE_ST_LOCKED);
        KESTSHAREENCCTX ctx;
        if (pMount != nullptr) {
            DelCtx(&ctx, pMount, KEST_SHARE_KEY_FROM_FILE);
            if (KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &ctx) == 0) {
                KESTShareFree(pMount);
                p->status &= ~uint32_t(KEST_SHARE_ST_LOCKED);
                it.lockedHere = false;
                return;
            }
        }
        KESTShareFree(pMount);
        syslog(LOG_ERR, "%s:%d Failed to mount share %s again", KLIB_SRC, __LINE__, p->szName);
    }
    p->status |= KEST_SHARE_ST_LOCKED;
    if (kshareset::Store(d.pDb, p->szName, p) != 0)
        syslog(LOG_ERR, "%s:%d Failed to store share %s as locked, kesterr=0x%04X", KLIB_SRC, __LINE__, p->szName,
               KLIBCErrGet());
    d.changed = true;
}

// A failed step of pass 1: this item's own earlier steps undone; the item
// keeps the failing code.
void DelUndoItem(Del &d, size_t i)
{
    const SavedErr err;
    DelMovesBack(d.items[i]);
    DelRemount(d, d.items[i]);
    err.Restore();
    DelSetCode(d, i, err.code);
}

// Moves a folder into its volume's @tmp when it is there. 0, -1.
int DelMoveToTmp(DelItem &it, const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    char moved[4095];
    if (KESTShareMove2Tmp(path.c_str(), moved, sizeof moved) != 0) {
        syslog(LOG_WARNING, "%s:%d KESTShareMove2Tmp() failed; szPath == [%s]", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    it.moves.push_back({path, moved});
    return 0;
}

// The record read again under the exclusive lock: false when it is gone
// (the item's code set).
bool DelReread(Del &d, size_t i)
{
    DelItem &it = d.items[i];
    KESTSHARE *pNow = nullptr;
    if (KESTShareDBGet(d.pDb, it.pShare->szName, &pNow) != 0) {
        KESTShareFree(pNow);
        const unsigned code = KLIBCErrGet();
        syslog(LOG_ERR, "%s:%d Share %s is gone before its deletion", KLIB_SRC, __LINE__, it.pShare->szName);
        DelSetCode(d, i, code);
        return false;
    }
    const KESTSHARE *pWas = it.pShare;
    if (std::strcmp(pWas->szName, pNow->szName) != 0 || std::strcmp(pWas->szPath, pNow->szPath) != 0 ||
        pWas->status != pNow->status)
        syslog(LOG_WARNING, "%s:%d Share %s changed before its deletion: [%s] 0x%X -> [%s] [%s] 0x%X", KLIB_SRC,
               __LINE__, pWas->szName, pWas->szPath, pWas->status, pNow->szName, pNow->szPath, pNow->status);
    DelUse(d, i, pNow);
    return true;
}

// Whether the folder is at or below the path.
bool DelAtOrBelow(const char *szFolder, const char *szPath)
{
    return std::strcmp(szFolder, szPath) == 0 || kshmove::PathInside(szFolder, szPath);
}

// Whether another stored share's folder, or an encrypted one's lower folder,
// is the path or lies below it: its data would go with this one's (two
// records naming one folder come from a path that smb.conf's reader trimmed,
// or from a path naming a lower folder that an older build accepted).
bool DelFolderOfAnother(Del &d, const KESTSHARE *pShare)
{
    const SavedErr err;
    bool found = false;
    KESTSHARE *pOther = nullptr;
    if (KLIBCBdbCursorSetType(d.pDb->pBdb, KLIBBDB_CURSOR_FIRST) == 0)
        while (!found && KESTShareDBCursorGet(d.pDb, &pOther) == 0) {
            if (std::strcmp(pOther->szName, pShare->szName) == 0) continue;
            found = DelAtOrBelow(pOther->szPath, pShare->szPath);
            KESTSHAREENCCTX ctx{};
            ctx.pShare = pOther;
            if (!found && (pOther->status & KEST_SHARE_ST_ENCRYPTED) && KESTShareEncryptionPathGet(&ctx) == 0)
                found = DelAtOrBelow(ctx.szEncPath, pShare->szPath);
        }
    if (found)
        syslog(LOG_ERR, "%s:%d Fail to delete the data of share %s: share %s keeps its folder in [%s]", KLIB_SRC,
               __LINE__, pShare->szName, pOther->szName, pShare->szPath);
    KESTShareFree(pOther);
    err.Restore();
    return found;
}

// Pass 1 of one item: only steps that can be undone.
void DelPass1(Del &d, size_t i)
{
    DelItem &it = d.items[i];
    const std::string name = it.pShare->szName, path = it.pShare->szPath;
    const uint32_t status = it.pShare->status;
    if (d.clean == 1 && DelFolderOfAnother(d, it.pShare)) {
        DelSetCode(d, i, ERR_NOT_ALLOWED);
        return;
    }
    const int inside = KESTFSHasMountPoint(path.c_str());
    if (inside == 1 && !(status & KEST_SHARE_ST_ENCRYPTED)) {
        if (KESTFSIsoRemoteUnmount(path.c_str(), kDelMountMask, 1) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to delete share (%s, %s), because fail to unmount iso/remote mount points",
                   KLIB_SRC, __LINE__, name.c_str(), path.c_str());
            DelSetCode(d, i, ERR_UNMOUNT_FAILED);
            return;
        }
    } else if (inside < 0) {
        syslog(LOG_ERR, "%s:%d Fail to check KESTFSHasMountPoint(%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__, path.c_str(),
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    }
    // Stored locked with a folder at its path (a clear view a killed lock or
    // mount left mounted, or the folder of one killed before its mount or
    // after its unmount): the lock finishes it as well.
    struct stat left;
    if ((status & 3) == KEST_SHARE_ST_ENCRYPTED ||
        ((status & 3) == 3 && lstat(path.c_str(), &left) == 0 && S_ISDIR(left.st_mode))) {
        // Locked before anything moves: a mounted folder cannot be renamed.
        KESTSHARE *pLock = kshareset::CopyWithStatus(it.pShare, 0, 0);
        KESTSHAREENCCTX ctx;
        int locked = -1;
        if (pLock != nullptr) {
            DelCtx(&ctx, pLock, 0);
            locked = KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx);
        }
        if (locked != 0) {
            KESTShareFree(pLock);
            syslog(LOG_ERR, "%s:%d Fail to delete share (%s, %s), because it cannot be locked", KLIB_SRC, __LINE__,
                   name.c_str(), path.c_str());
            DelSetCode(d, i, ERR_UNMOUNT_FAILED);
            return;
        }
        DelUse(d, i, pLock);
        it.lockedHere = true;
    }
    if (d.clean == 1) {
        // The folders go once smb.conf no longer names the share (DelMoveFolders).
        it.folders.push_back(path);
        if (it.pShare->status & KEST_SHARE_ST_ENCRYPTED) {
            KESTSHAREENCCTX ctx;
            DelCtx(&ctx, it.pShare, 0);
            if (KESTShareEncryptionPathGet(&ctx) != 0) {
                it.folders.clear();
                DelUndoItem(d, i);
                return;
            }
            it.folders.push_back(ctx.szEncPath);
        }
    } else if (SHAREIRemoveDir(path.c_str(), 1) <= 0) {
        syslog(LOG_ERR, "%s:%d SHAREIRemoveDir() failed; szPath == [%s]", KLIB_SRC, __LINE__, path.c_str());
    }
    if (kshareset::Delete(d.pDb, name.c_str()) != 0 && KLIBCErrGet() != ERR_NOT_FOUND) {
        syslog(LOG_WARNING, "%s:%d Failed to delete the share: %s", KLIB_SRC, __LINE__, name.c_str());
        DelUndoItem(d, i);
        return;
    }
    it.deleted = true;
    d.changed = true;
    DelSetCode(d, i, 0);
}

// The record of a deletion: each folder of a share that goes with its data,
// or the share's name alone.
void DelPendingAdd(const Del &d, const DelItem &it, std::vector<kshareset::MovePending> *pAll)
{
    const std::string name = it.pShare->szName;
    pAll->push_back({kshareset::kMoveDeleted, name, name, d.clean == 1 ? it.pShare->szPath : "", ""});
    KESTSHAREENCCTX ctx;
    KESTSHARE *p = it.pShare;
    if (d.clean == 1 && (p->status & KEST_SHARE_ST_ENCRYPTED)) {
        kshareset::EncCtx(&ctx, p->szName, p);
        if (KESTShareEncryptionPathGet(&ctx) == 0) pAll->push_back({kshareset::kMoveDeleted, name, name, ctx.szEncPath, ""});
    }
    // Pass 2 too: a kill in it is finished by the next writer.
    pAll->push_back({kshareset::kMoveDeletedNames, name, name, it.pShare->szPath, std::to_string(it.pShare->status)});
}

void DelPendingDrop()
{
    const SavedErr err;
    if (kshareset::MovePendingWrite({}) != 0)
        syslog(LOG_ERR, "%s:%d Failed to drop the record of the deletion, kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
    err.Restore();
}

// smb.conf names the deleted shares no more: their folders go into @tmp. A
// share whose folder cannot go is stored again, whole, and smb.conf written
// once more. Whether a share is still deleted.
bool DelMoveFolders(Del &d)
{
    bool any = false, back = false;
    for (size_t i = 0; i < d.items.size(); ++i) {
        DelItem &it = d.items[i];
        if (!it.deleted) continue;
        int rc = 0;
        for (const std::string &f : it.folders)
            if (rc == 0) rc = DelMoveToTmp(it, f);
        if (rc == 0) {
            any = true;
            continue;
        }
        const SavedErr err;
        DelMovesBack(it);
        KESTSHARE *p = kshareset::CopyWithStatus(it.pShare, KEST_SHARE_ST_FORBIDDEN, 0);
        if (p == nullptr || kshareset::Store(d.pDb, nullptr, p) != 0)
            syslog(LOG_ERR, "%s:%d Failed to store share %s again; its data is at %s", KLIB_SRC, __LINE__,
                   it.pShare->szName, it.pShare->szPath);
        KESTShareFree(p);
        DelRemount(d, it);
        it.deleted = false;
        back = true;
        err.Restore();
        DelSetCode(d, i, err.code);
    }
    if (back && kshareset::Dump(d.pDb) != 0)
        syslog(LOG_ERR, "%s:%d Failed to write smb.conf, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    return any;
}

// smb.conf could not be written: the folders go back, the store is built
// again from smb.conf (which still lists the shares), the locked shares are
// mounted again or stored locked, and every item is not done.
void DelUndoAfterDump(Del &d)
{
    const SavedErr err;
    syslog(LOG_ERR, "%s:%d Failed to write smb.conf; the deleted shares are put back", KLIB_SRC, __LINE__);
    for (auto it = d.items.rbegin(); it != d.items.rend(); ++it)
        if (it->deleted) DelMovesBack(*it);
    if (kshare::RebuildInto(&d.pDb) < 0)
        syslog(LOG_ERR, "%s:%d KESTShareDBRebuild() failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    for (DelItem &it : d.items) DelRemount(d, it);
    for (size_t i = 0; i < d.items.size(); ++i) {
        d.items[i].deleted = false;
        DelSetCode(d, i, kDelNotDone);
    }
    err.Restore();
}

// The keys of a deleted encrypted share, while the deletion is still
// recorded: a kill after the record is dropped must not leave them for a later
// share of the name. Only logged.
void DelKeys(const DelItem &it)
{
    const SavedErr err;
    KESTSHARE *p = it.pShare;
    if (!(p->status & KEST_SHARE_ST_ENCRYPTED)) return;
    KESTSHARE *pKeys = kshareset::CopyWithStatus(p, 0, KEST_SHARE_ST_LOCKED);
    KESTSHAREENCCTX ctx;
    int rc = -1;
    if (pKeys != nullptr) {
        DelCtx(&ctx, pKeys, 0);
        rc = KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &ctx);
    }
    KESTShareFree(pKeys);
    if (rc != 0)
        syslog(LOG_ERR, "%s:%d Failed to delete the keys of share %s, kesterr=0x%04X", KLIB_SRC, __LINE__, p->szName,
               KLIBCErrGet());
    err.Restore();
}

// Pass 2 of a deleted share: what names it outside the store and smb.conf.
// A copy destination that could not be reset is the plug-ins' error. 0, -1.
int DelPass2(Del &d, const DelItem &it)
{
    const KESTSHARE *p = it.pShare;
    if (kshareset::DeletedNamesGone(p->szName, p->szPath, p->status, it.pathOfAnother) == 0) return 0;
    if (KLIBCMResultSetPluginError(d.pRes) == 0) return 0;
    syslog(LOG_ERR, "%s:%d KLIBCMResultSetPluginError fail", KLIB_SRC, __LINE__);
    return -1;
}

// The working files a moved folder took along into @tmp/@eaDir (the index
// database among them): they go with the folder.
void DelEAPaths(const std::string &moved, std::vector<std::string> *pPaths)
{
    char path[4096];
    if (KESTEADirPath(0, moved.c_str(), path, sizeof path) == 0) pPaths->push_back(path);
    for (const char *suffix : {KESTEA_SUFFIX_STREAM, KESTEA_SUFFIX_RESOURCE})
        if (KESTEAPath(1, moved.c_str(), suffix, path, sizeof path) == 0) pPaths->push_back(path);
}

// Step 16: the moved folders removed in the background, each checked once
// more for a mount. 0, -1.
int DelRemoveMoved(Del &d)
{
    std::vector<std::string> paths;
    for (const DelItem &it : d.items) {
        if (!it.deleted) continue;
        for (const DelMove &m : it.moves) {
            std::vector<std::string> these = {m.to};
            DelEAPaths(m.to, &these);
            bool mounted = false;
            for (const std::string &path : these) mounted = mounted || KESTFSHasMountPoint(path.c_str()) != 0;
            if (mounted) {
                syslog(LOG_ERR, "%s:%d %s holds a mount or cannot be checked; it is left in place", KLIB_SRC,
                       __LINE__, m.to.c_str());
                continue;
            }
            paths.insert(paths.end(), these.begin(), these.end());
        }
    }
    if (paths.empty()) return 0;
    std::vector<char *> argv = {const_cast<char *>("rm"), const_cast<char *>("-rf")};
    for (std::string &s : paths) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (KLIBCProcExecv("/bin/rm", argv.data(), 0) != 0) {
        syslog(LOG_ERR, "%s:%d Remove shares failed. errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_REMOVE_FAILED);
        KLIBCMResultSetPluginError(d.pRes);
        return -1;
    }
    return 0;
}

// Steps 8 to 17.
int DelRun(Del &d)
{
    // The destinations are made whole (a missing key set to its default)
    // before the lock; pass 2 resets one that names a deleted share.
    d.supSD = KLIBCConfIsSupport("sdcopy") == 1;
    d.supUSB = KLIBCConfIsSupport("usbcopy") == 1;
    char dest[492] = "";
    if (d.supSD && USBCopyGetDestFolder(KEST_USBCOPY_SD, dest, sizeof dest) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get SDCopy destination folder", KLIB_SRC, __LINE__);
        return -1;
    }
    if (d.supUSB && USBCopyGetDestFolder(KEST_USBCOPY_USB, dest, sizeof dest) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get USBCopy destination folder", KLIB_SRC, __LINE__);
        return -1;
    }
    if (kshare::WriterLock(kDelLockEx, kDelLockRelease, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock smb.conf.", KLIB_SRC, __LINE__);
        return -1;
    }
    struct Held {
        Del &d;
        bool locked = true;
        void Close()
        {
            KESTShareDBClose(d.pDb);
            d.pDb = nullptr;
        }
        void Release()
        {
            Close();
            if (locked && KLIBCFileUnlock(kDelLockRelease) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
            locked = false;
        }
        ~Held() { Release(); }
    } held{d};
    d.pDb = KESTShareDBOpenDefault();
    if (d.pDb == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        syslog(LOG_ERR, "%s:%d Connot open the database.", KLIB_SRC, __LINE__);
        return -1;
    }
    // A change killed midway is finished (or taken back) before this one.
    if (kshareset::MoveFinish(d.pDb, false) != 0) return -1;
    KLIBCErrSetCode(ERR_NONE);

    // Recorded before any record goes: a deletion killed midway is finished
    // by the next writer when the store lost the share, else taken back.
    std::vector<kshareset::MovePending> pending;
    for (size_t i = 0; i < d.items.size(); ++i)
        if (DelCode(d, i) == kDelNotDone && DelReread(d, i)) DelPendingAdd(d, d.items[i], &pending);
    if (!pending.empty() && kshareset::MovePendingWrite(pending) != 0) return -1;
    bool anyDeleted = false;
    for (size_t i = 0; i < d.items.size(); ++i) {
        if (DelCode(d, i) != kDelNotDone) continue;
        DelPass1(d, i);
        anyDeleted = anyDeleted || d.items[i].deleted;
    }
    if (d.changed && kshareset::Dump(d.pDb) != 0) {
        if (anyDeleted) {
            DelUndoAfterDump(d);
            DelPendingDrop();
            return -1;
        }
        syslog(LOG_ERR, "%s:%d Failed to write smb.conf, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    }
    if (anyDeleted) anyDeleted = DelMoveFolders(d);
    for (DelItem &it : d.items)
        if (it.deleted) DelKeys(it);
    if (!anyDeleted) {
        if (!pending.empty()) DelPendingDrop();
        if (KLIBCErrGet() == ERR_NONE) KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    for (DelItem &it : d.items)
        if (it.deleted) it.pathOfAnother = kshareset::PathStored(d.pDb, it.pShare->szPath);
    // Pass 2 reads the store through new handles (the copy destinations).
    // The record stays until it is done: a kill in it is finished by the
    // next writer.
    held.Close();
    int rc2 = 0;
    for (const DelItem &it : d.items)
        if (it.deleted && DelPass2(d, it) != 0) rc2 = -1;
    if (!pending.empty()) DelPendingDrop();
    if (rc2 != 0) return -1;
    held.Release();
    if (DelRemoveMoved(d) != 0) return -1;
    if (KLIBCMResultPluginSuccess(d.pRes) != 1) return -1;
    for (size_t i = 0; i < d.items.size(); ++i)
        if (DelCode(d, i) == 0) return 0;
    return -1;
}

} // namespace


int KESTShareDelete(const char *const *rgszName, int count, int cleanData, KLIBMRESULT **ppResult)
{
    if (rgszName == nullptr || count < 0 || ppResult == nullptr || *ppResult == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (count == 0) return 0;
    *ppResult = KLIBCMResultInit(*ppResult, unsigned(count), kDelNotDone);
    if (*ppResult == nullptr) return -1;
    Del d(count);
    d.pRes = *ppResult;
    d.clean = cleanData;
    // A deletion killed midway may have taken the share out of smb.conf
    // already: it is finished before the names are looked up.
    if (kshareset::MovePendingAny() && kshareset::MoveFinishLocked() != 0) return -1;
    if (DelLookup(d, rgszName) != 0) return -1;
    bool found = false;
    for (const DelItem &it : d.items) found = found || it.pShare != nullptr;
    if (!found) return -1;

    auto *pCtx = static_cast<SHAREDELETEPLUGINDATA *>(std::calloc(1, sizeof(SHAREDELETEPLUGINDATA)));
    if (pCtx == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    pCtx->nItems = count;
    pCtx->ppShares = d.recs.data();
    pCtx->cleanData = cleanData;
    int rc = -1;
    pCtx->pCoreErrors = KLIBCMResultCoreErrorsGet(d.pRes);
    if (pCtx->pCoreErrors == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCMResultCoreErrorsGet fail", KLIB_SRC, __LINE__);
    } else if (KLIBCPluginInit("share", "share_delete", &pCtx->common) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    } else {
        if (ShareDeletePluginRun(4, pCtx) < 0)
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", KLIB_SRC, __LINE__);
        rc = DelRun(d);
    }
    const SavedErr err;
    pCtx->result = rc;
    if (ShareDeletePluginRun(5, pCtx) < 0)
        syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", KLIB_SRC, __LINE__);
    if (KLIBCPluginExit(&pCtx->common) != 0)
        syslog(LOG_ERR, "%s:%d Fail to do plugin exit[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    std::free(pCtx);
    err.Restore();
    return rc;
}
