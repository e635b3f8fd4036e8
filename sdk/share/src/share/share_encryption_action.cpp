#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/plugin.h"
#include "kest/share.h"
#include "kestcore/proc_run.h"
#include "share/share_enc_internal.h"
#include "share/share_set_internal.h"

using namespace kshareenc;

namespace {

// The share lock, taken exclusive by every writer of shares.
constexpr unsigned kWriterLockEx = 70, kWriterLockRelease = 64;

// The record an action works on: the caller's, or one read by name and freed here.
struct ShareOfCtx {
    KESTSHARE *pShare = nullptr;
    bool fOwn = false;
    ~ShareOfCtx()
    {
        if (fOwn) KESTShareFree(pShare);
    }
};

int LoadShare(KESTSHAREENCCTX *pCtx, ShareOfCtx *pOut)
{
    if (pCtx->pShare != nullptr) {
        pOut->pShare = pCtx->pShare;
        return 0;
    }
    if (KESTShareGet(pCtx->szName, &pOut->pShare) != 0) {
        syslog(LOG_ERR, "%s:%d KESTShareGet(%s) failed, kesterr=0x%04X", KLIB_SRC, __LINE__, pCtx->szName,
               KLIBCErrGet());
        KESTShareFree(pOut->pShare);
        pOut->pShare = nullptr;
        return -1;
    }
    pOut->fOwn = true;
    return 0;
}

// Stores a change of a record read here, made on the record as it stands
// under the share lock (another caller's change meanwhile stays); the
// caller's own record is the caller's to store. 0, 1 (fn found nothing to
// store), -1.
int StoreIfOwn(const KESTSHAREENCCTX *pCtx, const ShareOfCtx &share, const kshareset::Change &fn)
{
    if (!share.fOwn) return 0;
    int answer = 0;
    const int rc = kshareset::SetChanged(share.pShare->szName, [&](KESTSHARE *p) {
        answer = fn(p);
        return answer;
    });
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d KESTShareSet(%s) failed, kesterr=0x%04X", KLIB_SRC, __LINE__, pCtx->szName,
               KLIBCErrGet());
        return -1;
    }
    return answer == 1 ? 1 : 0;
}

int RunArgv(const char *szProg, std::vector<std::string> argv, const std::string *pStdin = nullptr)
{
    kproc::RunSpec job;
    job.szProg = szProg;
    job.argv = std::move(argv);
    if (pStdin != nullptr) job.stdinText = *pStdin;
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0) errno = EIO;
    return r.status;
}

// Whether the share is stored locked: a store that failed only at smb.conf
// has taken the record all the same, and the folder must follow it.
bool StoredLocked(const char *szName)
{
    const kshareset::SavedErr kept;
    KESTSHARE *p = nullptr;
    const bool locked = KESTShareGet(szName, &p) == 0 && p != nullptr && (p->status & 3) == 3;
    KESTShareFree(p);
    kept.Restore();
    return locked;
}

// Whether the share is stored encrypted and mounted at folder.
bool StoredMountedAt(const char *szName, const std::string &folder)
{
    const kshareset::SavedErr kept;
    KESTSHARE *p = nullptr;
    const bool mounted = KESTShareGet(szName, &p) == 0 && p != nullptr && (p->status & 3) == KEST_SHARE_ST_ENCRYPTED &&
                         folder == p->szPath;
    KESTShareFree(p);
    kept.Restore();
    return mounted;
}

int Lock(KESTSHAREENCCTX *pCtx)
{
    ShareOfCtx share;
    if (LoadShare(pCtx, &share) != 0) return -1;
    KESTSHARE *p = share.pShare;
    // Stored locked with its clear view still mounted (a lock or a mount
    // killed midway): the view goes, as the record says, whether the record
    // is read here or is a writer's (a rename or deletion of the share).
    if ((p->status & 3) == 3 && IsMountPoint(p->szPath)) {
        if (RunArgv(kUmount, {"umount", "-fk", p->szPath}) != 0 || IsMountPoint(p->szPath)) {
            syslog(LOG_ERR, "%s:%d umount(%s) failed. errno=%d/%m", KLIB_SRC, __LINE__, p->szPath, errno);
            KLIB_ERR(ERR_ENCRYPTION_TOOL);
            return -1;
        }
        RunArgv(kKeyctl, {"keyctl", "clear", "@u"});
        rmdir(p->szPath);
        KLIBCErrSetCode(ERR_NONE);
        return 0;
    }
    // Locked, nothing mounted, a folder at the path: a lock killed after its
    // unmount (or a mount killed before its mount) stopped there; its last
    // steps are done: the keys cleared, the empty folder removed.
    struct stat left;
    if ((p->status & 3) == 3 && lstat(p->szPath, &left) == 0 && S_ISDIR(left.st_mode)) {
        RunArgv(kKeyctl, {"keyctl", "clear", "@u"});
        rmdir(p->szPath);
    }
    if ((p->status & 3) != KEST_SHARE_ST_ENCRYPTED) {
        syslog(LOG_INFO, "%s:%d [%s] is not a decrypted share.", KLIB_SRC, __LINE__, pCtx->szName);
        return 0;
    }
    std::string folder = p->szPath;
    // A record read here is stored locked before the unmount: a store that
    // fails then leaves the share mounted as its record says.
    bool storeFailed = false;
    if (share.fOwn) {
        const int stored = StoreIfOwn(pCtx, share, [&folder](KESTSHARE *q) {
            if ((q->status & 3) != KEST_SHARE_ST_ENCRYPTED || folder != q->szPath) return 1;
            q->status |= KEST_SHARE_ST_LOCKED;
            return 0;
        });
        if (stored == 1) {
            // Locked or changed by another caller since the read.
            syslog(LOG_INFO, "%s:%d [%s] is not a decrypted share.", KLIB_SRC, __LINE__, pCtx->szName);
            return 0;
        }
        if (stored != 0) {
            if (!StoredLocked(p->szName)) return -1;
            storeFailed = true;
        }
        p->status |= KEST_SHARE_ST_LOCKED;
    }
    const kshareset::SavedErr storeErr;
    int st = RunArgv(kUmount, {"umount", "-fk", folder});
    if (st != 0 || IsMountPoint(folder)) {
        // Still mounted: the clear view stays, so nothing changes.
        if (st != 0 && errno == 0) errno = EBUSY;
        syslog(LOG_ERR, "%s:%d umount(%s) failed. errno=%d/%m", KLIB_SRC, __LINE__, folder.c_str(), errno);
        const kshareset::SavedErr kept;
        if (share.fOwn) {
            p->status &= ~uint32_t(KEST_SHARE_ST_LOCKED);
            StoreIfOwn(pCtx, share, [&folder](KESTSHARE *q) {
                if ((q->status & 3) != 3 || folder != q->szPath) return 1;
                q->status &= ~uint32_t(KEST_SHARE_ST_LOCKED);
                return 0;
            });
        }
        kept.Restore();
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    if (RunArgv(kKeyctl, {"keyctl", "clear", "@u"}) != 0) {
        // The data is no longer visible: the lock counts all the same.
        syslog(LOG_ERR, "%s:%d encrypt(%s) failed. errno=%d/%m", KLIB_SRC, __LINE__, pCtx->szName, errno);
    }
    rmdir(folder.c_str());
    p->status |= KEST_SHARE_ST_LOCKED;
    if (storeFailed) {
        storeErr.Restore();
        return -1;
    }
    KLIBCErrSetCode(ERR_NONE);
    return 0;
}

// A missing folder is made (0700, then 0777); a link or file standing there goes first.
int FolderEnsure(const std::string &path)
{
    int state = KESTShareCheckFolderState(path.c_str());
    if (state == 1) return 0;
    if (state < 0) return -1;
    unlink(path.c_str());
    if (mkdir(path.c_str(), 0700) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir(%s)", KLIB_SRC, __LINE__, path.c_str());
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    chmod(path.c_str(), 0777);
    return 0;
}

int Mount(KESTSHAREENCCTX *pCtx)
{
    ShareOfCtx share;
    if (LoadShare(pCtx, &share) != 0) return -1;
    KESTSHARE *p = share.pShare;
    if (!share.fOwn) p->lenEncKey = pCtx->lenEncKey;
    if ((p->status & 3) != 3) {
        syslog(LOG_INFO, "%s:%d [%s] is not an encrypted share.", KLIB_SRC, __LINE__, pCtx->szName);
        return 0;
    }
    if (KeyVerify(pCtx) != 0) {
        syslog(LOG_DEBUG, "%s:%d KeyVerify failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    KESTSHARE *pKept = pCtx->pShare;
    pCtx->pShare = p;
    int rc = KESTShareEncryptionPathGet(pCtx);
    pCtx->pShare = pKept;
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d get EncPath failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    std::string lower = pCtx->szEncPath, folder = p->szPath;
    // A change still recorded for the share (waiting for its volume) has its
    // lower folder elsewhere: an empty one made here would be served instead.
    struct stat st;
    if (share.fOwn && lstat(lower.c_str(), &st) != 0 && kshareset::MovePendingHolds(p->szName)) {
        syslog(LOG_ERR, "%s:%d A recorded change of share %s waits; it is not mounted", KLIB_SRC, __LINE__,
               p->szName);
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    // A clear view a killed mount or lock left mounted is the share's: it is
    // stored as mounted, never mounted over a second time.
    const bool viewLeft = share.fOwn && IsMountPoint(folder);
    if (!viewLeft && (FolderEnsure(lower) != 0 || FolderEnsure(folder) != 0)) return -1;
    if (p->lenEncKey != 16) p->lenEncKey = 32;
    char szOpt[1024];
    // The pass phrase goes on stdin: a command line is readable by every local user.
    std::snprintf(szOpt, sizeof szOpt,
                  "key=passphrase:passphrase_passwd_fd=0,ecryptfs_cipher=aes,ecryptfs_key_bytes=%d,"
                  "ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto",
                  int(p->lenEncKey));
    std::string phrase(pCtx->szPassphrase, strnlen(pCtx->szPassphrase, sizeof pCtx->szPassphrase));
    if (!viewLeft && RunArgv(kMountTool, {"mount.ecryptfs", lower, folder, "-o", szOpt}, &phrase) != 0) {
        syslog(LOG_ERR, "%s:%d decrypt(%s) failed.", KLIB_SRC, __LINE__, pCtx->szName);
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    p->status &= ~uint32_t(KEST_SHARE_ST_LOCKED);
    KLIBCErrSetCode(ERR_NONE);
    const int32_t lenKey = p->lenEncKey;
    const int stored = StoreIfOwn(pCtx, share, [&folder, lenKey](KESTSHARE *q) {
        // Decrypted or moved by another caller since the read: not ours to mount.
        if (!(q->status & KEST_SHARE_ST_ENCRYPTED) || folder != q->szPath) {
            KLIB_ERR(ERR_NOT_ALLOWED);
            return -1;
        }
        q->status &= ~uint32_t(KEST_SHARE_ST_LOCKED);
        q->lenEncKey = lenKey;
        return 0;
    });
    if (stored != 0) {
        // Not stored mounted: the clear view goes again, as the record says.
        if (share.fOwn && !StoredMountedAt(p->szName, folder)) {
            const kshareset::SavedErr kept;
            if (RunArgv(kUmount, {"umount", "-fk", folder}) != 0 || IsMountPoint(folder))
                syslog(LOG_ERR, "%s:%d umount(%s) failed. errno=%d/%m", KLIB_SRC, __LINE__, folder.c_str(), errno);
            else
                rmdir(folder.c_str());
            kept.Restore();
        }
        return -1;
    }
    return 0;
}

int StoreKey(KESTSHAREENCCTX *pCtx)
{
    char szWrap[64], szCrypt[64];
    if (EncPassphraseCrypt(pCtx->szName, szWrap, sizeof szWrap) == nullptr) return -1;
    unsigned kind = pCtx->keyKind;
    std::string keyFile = KeyFileOf(pCtx), content;
    const char *szDir = SZD_SHARE_ENC_KEY;
    switch (kind) {
    case KEST_SHARE_KEY_PLAIN:
        content = pCtx->szPassphrase;
        break;
    case KEST_SHARE_KEY_FROM_FILE:
        if (KeyVerify(pCtx) != 0) return -1;
        [[fallthrough]];
    case KEST_SHARE_KEY_CRYPT:
        if (EncPassphraseCrypt(pCtx->szPassphrase, szCrypt, sizeof szCrypt) == nullptr) return -1;
        content = szCrypt;
        break;
    case KEST_SHARE_KEY_EXPORTED:
        content = pCtx->szPassphrase;
        std::strcpy(szWrap, kSalt);
        szDir = SZD_SHARE_ENC_EXPORT;
        keyFile = std::string(szDir) + "/" + pCtx->szName;
        break;
    default:
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KeyDirEnsure(SZD_SHARE_ENC_KEY, "%s:%d Failed to create encrypt key dir.") != 0) return -1;
    if (kind == KEST_SHARE_KEY_EXPORTED && KeyDirEnsure(szDir, "%s:%d Failed to create encrypt key dir.") != 0)
        return -1;
    // The tool fills a new file; the key file is replaced only by a good one.
    std::string keyDir = keyFile.substr(0, keyFile.rfind('/'));
    std::string tmp = NewTempFile(keyDir.empty() ? "/" : keyDir);
    if (tmp.empty()) return -1;
    std::string input = content + "\n" + szWrap + "\n";
    if (RunArgv(kWrapTool, {kWrapTool, tmp}, &input) != 0 || RegularSize(tmp) <= 0) {
        syslog(LOG_ERR, "%s:%d wrap key failed.", KLIB_SRC, __LINE__);
        unlink(tmp.c_str());
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    if (SyncRename(tmp, keyFile) != 0) {
        syslog(LOG_ERR, "%s:%d wrap key failed.", KLIB_SRC, __LINE__);
        return -1;
    }

    std::string backup = BackupOf(pCtx->szName);
    if (!backup.empty()) {
        long long cb = RegularSize(backup);
        bool replace = (kind == KEST_SHARE_KEY_FROM_FILE && cb == 32) || (kind == KEST_SHARE_KEY_PLAIN && cb == 64);
        bool drop = (kind == KEST_SHARE_KEY_PLAIN && cb != 64 && cb != 32) || (kind == KEST_SHARE_KEY_CRYPT && cb != 64);
        if (replace || drop) unlink(backup.c_str());
        if (replace) {
            if (KeyCopy(keyFile, NewBackupName(pCtx->szName)) == 0)
                syslog(LOG_ERR, "%s:%d share[%s] restore key file", KLIB_SRC, __LINE__, pCtx->szName);
        }
    } else if (kind == KEST_SHARE_KEY_PLAIN || kind == KEST_SHARE_KEY_CRYPT) {
        std::string name = NewBackupName(pCtx->szName);
        if (KeyCopy(keyFile, name) == 0)
            syslog(LOG_ERR, "%s:%d first mount enc share[%s], backup key file[%s]", KLIB_SRC, __LINE__, pCtx->szName,
                   name.c_str());
    }
    KLIBCErrSetCode(ERR_NONE);
    return 0;
}

// A key stored by a caller outside the share writer: under the exclusive
// share lock, after the changes a killed writer recorded are finished or
// taken back (a rename's take-back would otherwise carry this key to the old
// name); a name a waiting change still holds is refused. 0, -1.
int StoreKeySettled(KESTSHAREENCCTX *pCtx)
{
    if (KLIBCFileLock(kWriterLockEx, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock smb.conf.", KLIB_SRC, __LINE__);
        return -1;
    }
    int rc = -1;
    KESTSHAREDB *pDb = kshareset::MovePendingAny() ? KESTShareDBOpenDefault() : nullptr;
    if (kshareset::MovePendingAny() && pDb == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
    } else if (pDb != nullptr && kshareset::MoveFinish(pDb, false) != 0) {
        syslog(LOG_ERR, "%s:%d The recorded share change could not be settled", KLIB_SRC, __LINE__);
    } else if (kshareset::MovePendingHolds(pCtx->szName)) {
        syslog(LOG_ERR, "%s:%d A recorded change of share %s waits; its key stays", KLIB_SRC, __LINE__, pCtx->szName);
        KLIB_ERR(ERR_NOT_ALLOWED);
    } else {
        rc = StoreKey(pCtx);
    }
    KESTShareDBClose(pDb);
    const kshareset::SavedErr err;
    if (KLIBCFileUnlock(kWriterLockRelease) != 0 && rc == 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    err.Restore();
    return rc;
}

int ExportKey(KESTSHAREENCCTX *pCtx)
{
    std::string path = std::string(SZD_SHARE_ENC_EXPORT) + "/" + pCtx->szName;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_DEBUG, "%s:%d %s open failed.", KLIB_SRC, __LINE__, path.c_str());
        unlink(path.c_str());
        KLIB_ERR(ERR_NOT_EXIST);
        return -1;
    }
    int rc = 0;
    std::printf("Content-Type:application/octet-stream\n");
    std::printf("Content-Disposition:inline; filename=\"%s.key\"\n\n", pCtx->szName);
    char buf[64];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (std::fwrite(buf, 1, size_t(n), stdout) != size_t(n)) {
            syslog(LOG_ERR, "%s:%d after write", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_WRITE_FAILED);
            rc = -1;
            break;
        }
    }
    std::fflush(stdout);
    close(fd);
    unlink(path.c_str());
    return rc;
}

// Rewraps src under the new name's phrase into a new file renamed to dst. 0, -1.
int Rewrap(const std::string &src, const std::string &dst, const char *szOld, const char *szNew)
{
    std::string tmp = NewTempFile(SZD_SHARE_ENC_KEY);
    if (tmp.empty()) return -1;
    std::string input = std::string(szOld) + "\n" + szNew + "\n";
    // The copy gets the old bytes first: the tool rewrites its file in place.
    if (KeyCopy(src, tmp) != 0 || RunArgv(kRewrapTool, {kRewrapTool, tmp}, &input) != 0) {
        syslog(LOG_ERR, "%s:%d rewrap key failed.", KLIB_SRC, __LINE__);
        unlink(tmp.c_str());
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    if (SyncRename(tmp, dst) != 0) {
        syslog(LOG_ERR, "%s:%d Rename [%s] to [%s] failed, errno=%d/%m", KLIB_SRC, __LINE__, src.c_str(), dst.c_str(),
               errno);
        return -1;
    }
    return 0;
}

int RenameKey(KESTSHAREENCCTX *pCtx)
{
    if (pCtx->pShare == nullptr || !NameUsable(pCtx->pShare->szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szOld = pCtx->pShare->szName;
    if (std::strcmp(szOld, pCtx->szName) == 0) return 0;
    std::string oldKey = std::string(SZD_SHARE_ENC_KEY) + "/" + szOld;
    std::string newKey = std::string(SZD_SHARE_ENC_KEY) + "/" + pCtx->szName;
    std::snprintf(pCtx->szKeyFile, sizeof pCtx->szKeyFile, "%s", oldKey.c_str());
    char szOldWrap[64], szNewWrap[64];
    if (EncPassphraseCrypt(szOld, szOldWrap, sizeof szOldWrap) == nullptr ||
        EncPassphraseCrypt(pCtx->szName, szNewWrap, sizeof szNewWrap) == nullptr)
        return -1;
    if (Rewrap(oldKey, newKey, szOldWrap, szNewWrap) != 0) return -1;
    unlink(oldKey.c_str());
    // The backup follows the key: under the old name a later share would take it.
    std::string backup = BackupOf(szOld);
    if (!backup.empty()) {
        std::string stamp = backup.substr(backup.find('@', std::strlen(SZD_SHARE_ENC_KEY) + 1));
        std::string moved = std::string(SZD_SHARE_ENC_KEY) + "/" + pCtx->szName + stamp;
        if (Rewrap(backup, moved, szOldWrap, szNewWrap) == 0) unlink(backup.c_str());
    }
    KLIBCErrSetCode(ERR_NONE);
    return 0;
}

int DeleteKey(KESTSHAREENCCTX *pCtx)
{
    if (pCtx->pShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string keyFile = KeyFileOf(pCtx);
    if (KESTShareEncryptionPathGet(pCtx) != 0) return -1;
    std::string lower = pCtx->szEncPath, folder = pCtx->pShare->szPath;
    KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, pCtx);
    if (IsMountPoint(folder)) {
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    struct stat st{};
    if (lstat(lower.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        struct stat fst{};
        if (lstat(folder.c_str(), &fst) == 0) {
            // A folder with content would be lost under the rename.
            if (S_ISDIR(fst.st_mode) ? rmdir(folder.c_str()) != 0 : unlink(folder.c_str()) != 0) {
                KLIB_ERR(ERR_WRITE_FAILED);
                return -1;
            }
        }
        if (rename(lower.c_str(), folder.c_str()) != 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    std::string backup = BackupOf(pCtx->szName);
    if ((!backup.empty() && unlink(backup.c_str()) != 0 && errno != ENOENT) ||
        (unlink(keyFile.c_str()) != 0 && errno != ENOENT)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    KLIBCErrSetCode(ERR_NONE);
    return 0;
}

// The plug-ins around lock and mount; their failures are only logged.
int PluginRun(int phase, SHAREENCPLUGINDATA *pData)
{
    if (pData->common.fInit != 1) return -1;
    if (pData->pszName == nullptr || pData->pszName[0] == '\0' || pData->szPath[0] == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pData->action != KEST_SHARE_ENC_LOCK && pData->action != KEST_SHARE_ENC_MOUNT) return -1;
    if (KLIBCPluginSetArg(&pData->common, "SHARE_NAME", pData->pszName) != 0 ||
        KLIBCPluginSetArg(&pData->common, "SHARE_PATH", pData->szPath) != 0 ||
        KLIBCPluginSetArg(&pData->common, "ENC_ACTION", pData->action == KEST_SHARE_ENC_LOCK ? "encrypt" : "decrypt") != 0 ||
        KLIBCPluginSetArgInt(&pData->common, "RESULT", pData->result) != 0)
        return -1;
    return KLIBCPluginAction(phase, &pData->common);
}

}  // namespace

int KESTShareEncryptionAction(int action, KESTSHAREENCCTX *pCtx)
{
    KLIBCErrSetCode(ERR_NONE);
    if (pCtx == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (action < KEST_SHARE_ENC_LOCK || action > KEST_SHARE_ENC_KEY_DELETE) {
        syslog(LOG_ERR, "%s:%d Unknown action: %d", KLIB_SRC, __LINE__, action);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    if (action == KEST_SHARE_ENC_PATH_GET) return KESTShareEncryptionPathGet(pCtx);
    // Key files are named after the share: a name that is not one never reaches a path.
    if (strnlen(pCtx->szName, sizeof pCtx->szName) >= sizeof pCtx->szName || !NameUsable(pCtx->szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The tools read the pass phrase as a line: refused before any of them runs.
    if ((action == KEST_SHARE_ENC_MOUNT || action == KEST_SHARE_ENC_KEY_STORE || action == KEST_SHARE_ENC_KEY_CHECK) &&
        !CtxPhraseUsable(pCtx)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (action == KEST_SHARE_ENC_KEY_STORE && pCtx->pShare == nullptr) return StoreKeySettled(pCtx);
    switch (action) {
    case KEST_SHARE_ENC_KEY_STORE: return StoreKey(pCtx);
    case KEST_SHARE_ENC_KEY_CHECK: return KeyVerify(pCtx);
    case KEST_SHARE_ENC_KEY_EXPORT: return ExportKey(pCtx);
    case KEST_SHARE_ENC_KEY_RENAME: return RenameKey(pCtx);
    case KEST_SHARE_ENC_KEY_DELETE: return DeleteKey(pCtx);
    default: break;
    }

    auto data = std::make_unique<SHAREENCPLUGINDATA>();
    std::memset(data.get(), 0, sizeof(SHAREENCPLUGINDATA));
    data->action = action;
    data->pszName = pCtx->szName;
    // A change of folders a killed writer left is finished or taken back
    // first: a mount would otherwise make an empty lower folder where a
    // rename took the share's away. A caller's own record is its writer's,
    // whose change is in flight under the lock.
    if (pCtx->pShare == nullptr && kshareset::MovePendingAny() && kshareset::MoveFinishLocked() != 0) return -1;
    {
        ShareOfCtx share;
        if (LoadShare(pCtx, &share) != 0) return -1;
        std::snprintf(data->szPath, sizeof data->szPath, "%s", share.pShare->szPath);
    }
    if (KLIBCPluginInit("share", "share_encryption_action", &data->common) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    {
        kshareset::SavedErr kept;
        if (PluginRun(4, data.get()) < 0)
            syslog(LOG_ERR, "%s:%d Fail to execute share plugin (PRE)", KLIB_SRC, __LINE__);
        kept.Restore();
    }
    // A lock or mount of a record read here runs whole under the share lock:
    // another writer's change, lock or mount never falls between its reading
    // of the record, its mount or unmount and its store (two mounts would
    // stack). A caller's own record is its writer's, which holds the lock.
    int result = -1;
    if (pCtx->pShare != nullptr) {
        result = action == KEST_SHARE_ENC_LOCK ? Lock(pCtx) : Mount(pCtx);
    } else if (KLIBCFileLock(kWriterLockEx, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock smb.conf.", KLIB_SRC, __LINE__);
    } else {
        if (!kshareset::MovePendingAny() || kshareset::MoveFinishLocked() == 0)
            result = action == KEST_SHARE_ENC_LOCK ? Lock(pCtx) : Mount(pCtx);
        const kshareset::SavedErr err;
        if (KLIBCFileUnlock(kWriterLockRelease) != 0 && result == 0) {
            KLIB_ERR(ERR_UNLOCK_FAILED);
            result = -1;
        } else {
            err.Restore();
        }
    }
    kshareset::SavedErr kept;
    data->result = result;
    if (PluginRun(5, data.get()) < 0) syslog(LOG_ERR, "%s:%d Fail to execute share plugin (POST)", KLIB_SRC, __LINE__);
    if (KLIBCPluginExit(&data->common) != 0)
        syslog(LOG_ERR, "%s:%d Fail to do plugin exit[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    kept.Restore();
    return result;
}
