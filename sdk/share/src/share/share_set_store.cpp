/*
 * Wraps the share database calls and does the folder work that share changes are built from. The
 * store, dump and delete wrappers each first consult their own process-wide countdown, which a
 * test can arm to make one later call fail as a write error. The folder helpers work directly on
 * paths and report through the error record, while trouble with working files is only logged,
 * because the folder itself has already moved by then.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_syscall.h"
#include "kestshare/share_set_fault.h"
#include "share/share_set_internal.h"

namespace {

int g_storeFaultAt = 0, g_dumpFaultAt = 0, g_deleteFaultAt = 0;

// True when this call is the one a test asked to fail.
bool FaultNow(int *pAt)
{
    // Zero or below means disarmed. Armed with 2, the first call leaves 1 and goes through, the
    // second reaches 0 and fails, and later calls pass again.
    if (*pAt <= 0) return false;
    return --*pAt == 0;
}

} // namespace

void kshareset::FaultStoreAt(int n) { g_storeFaultAt = n; }
void kshareset::FaultDumpAt(int n) { g_dumpFaultAt = n; }
void kshareset::FaultDeleteAt(int n) { g_deleteFaultAt = n; }

int kshareset::Store(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pShare)
{
    if (FaultNow(&g_storeFaultAt)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return KESTShareDBSet(pDb, szOldName, pShare);
}

int kshareset::Dump(KESTSHAREDB *pDb)
{
    if (FaultNow(&g_dumpFaultAt)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return KESTShareDBDump(pDb);
}

int kshareset::Delete(KESTSHAREDB *pDb, const char *szName)
{
    if (FaultNow(&g_deleteFaultAt)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return KESTShareDBDelete(pDb, szName);
}

void kshareset::EncCtx(KESTSHAREENCCTX *pCtx, const char *szName, KESTSHARE *pShare, uint32_t kind)
{
    *pCtx = KESTSHAREENCCTX{};
    std::snprintf(pCtx->szName, sizeof pCtx->szName, "%s", szName);
    // The record is borrowed, not copied, so it must outlive the context.
    pCtx->pShare = pShare;
    pCtx->lenEncKey = int16_t(pShare->lenEncKey);
    pCtx->keyKind = kind;
}

int kshareset::Rename(const std::string &from, const std::string &to, bool withEA)
{
    if (rename(from.c_str(), to.c_str()) == 0) {
        if (withEA && KESTEARename(from.c_str(), to.c_str(), -1, nullptr) != 0)
            syslog(LOG_ERR, "%s:%d Failed to rename EA of %s to %s", KLIB_SRC, __LINE__, from.c_str(), to.c_str());
        return 0;
    }
    // Taken before syslog, which may change errno and so the choice of error code below.
    const int e = errno;
    syslog(LOG_ERR, "%s:%d Failed to rename[%s]->[%s], errno=%s", KLIB_SRC, __LINE__, from.c_str(), to.c_str(),
           std::strerror(e));
    KLIB_ERR(e == EROFS ? ERR_READ_ONLY : ERR_RENAME_FAILED);
    return -1;
}

void kshareset::RenameFolderEA(const std::string &from, const std::string &to, const std::string &lower)
{
    // Captured before the calls below can overwrite it, so a caller undoing a failed change still
    // reports the first error.
    const SavedErr err;
    const int fsType = KESTGetFSType(lower.c_str(), 1);
    if (from != to && (fsType < 0 || KESTEARename(from.c_str(), to.c_str(), fsType, nullptr) != 0))
        syslog(LOG_ERR, "%s:%d Failed to rename EA of %s to %s", KLIB_SRC, __LINE__, from.c_str(), to.c_str());
    err.Restore();
}

KESTSHARE *kshareset::CopyWithStatus(const KESTSHARE *pShare, uint32_t clear, uint32_t set)
{
    KESTSHARE *p = KESTShareAlloc(pShare);
    // Clearing comes before setting, so a bit in both masks ends up set: status 0x3 with clear 0x2
    // and set 0x6 gives 0x7.
    if (p != nullptr) p->status = (p->status & ~clear) | set;
    return p;
}

int kshareset::FolderMake(const char *szPath, bool *pMade)
{
    *pMade = false;
    struct stat st;
    if (lstat(szPath, &st) == 0) {
        // A link (dangling or not) or an empty file is no one's data.
        if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size == 0)) {
            if (unlink(szPath) != 0) {
                KLIB_ERR(ERR_WRITE_FAILED);
                return -1;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            syslog(LOG_ERR, "%s:%d %s is neither a folder nor empty", KLIB_SRC, __LINE__, szPath);
            KLIB_ERR(ERR_EXISTS);
            return -1;
        }
    }
    // Looks again because the unlink above may have emptied the name; a folder that already stood
    // skips the mkdir and leaves *pMade false.
    if (lstat(szPath, &st) != 0) {
        if (mkdir(szPath, 0777) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to mkdir , path=%s\n", KLIB_SRC, __LINE__, szPath);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        *pMade = true;
    }
    if (KPlatShareFolderCheck(szPath, -1, 2) <= 0) {
        // Through a descriptor of the folder itself: a link put there meanwhile is not followed.
        const int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // mkdir's mode is cut by the umask, so 0777 is set explicitly here, also on a folder that
        // already stood. Failure is only logged.
        if (fd < 0 || fchmod(fd, 0777) != 0)
            syslog(LOG_ERR, "%s:%d Failed to chmod %s, errno=%d/%m", KLIB_SRC, __LINE__, szPath, errno);
        if (fd >= 0) close(fd);
    }
    return 0;
}
