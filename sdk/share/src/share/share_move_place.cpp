// Placing a staged copy. Every step that can fail runs while the destination
// is still as it was; after the final rename only clean-ups remain, and they
// are logged, never undone.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_time.h"
#include "kest/proc.h"
#include "kest/share.h"
#include "kestcore/move_aside.h"
#include "share_move_internal.h"

namespace {

constexpr int kPlaceFsFat = 1;

void ShmvPlaceChmod(const char *szPath, mode_t mode)
{
    const int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A file system without modes (FAT) may refuse: the copy is still whole.
    if (fd < 0 || fchmod(fd, mode) != 0)
        syslog(LOG_DEBUG, "%s:%d chmod %s to %o failed, errno=%d/%m", KLIB_SRC, __LINE__, szPath, unsigned(mode), errno);
    if (fd >= 0) close(fd);
}

// The database folder's parent: a folder kept, anything else unlinked (never
// followed) and made 0700.
int ShmvPlaceDatabaseParent(const std::string &parent)
{
    struct stat st;
    if (lstat(parent.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        unlink(parent.c_str());
    }
    if (mkdir(parent.c_str(), 0700) == 0) return 0;
    const int err = errno;
    KLIB_ERR(err == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
    syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , reason=%s", KLIB_SRC, __LINE__, parent.c_str(), std::strerror(err));
    syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__, parent.c_str(),
           KLIBCErrGet());
    KLIB_ERR(ERR_REMOVE_FAILED);
    return -1;
}

// Removes the staged copy after a failure; the error record keeps the failure.
void ShmvPlaceDropStaged(const char *szStaged)
{
    const unsigned code = KLIBCErrGet();
    const char *file = KLIBCErrGetFile();
    const int line = KLIBCErrGetLine();
    if (SHAREIRemoveDir(szStaged, 0) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path = %s and type = [0]", KLIB_SRC, __LINE__, szStaged);
    KLIBCErrSet(code, file, line);
}

} // namespace

int kshmove::PlaceStaged(const PlaceJob &job)
{
    const std::string src(job.src), dst(job.dst);
    const bool sameFolder = src == dst;
    struct stat st;
    if (lstat(job.staged, &st) != 0 || !S_ISDIR(st.st_mode)) {
        syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", KLIB_SRC,
               __LINE__, job.staged, job.dst, errno);
        KLIB_ERR(ERR_MOVE_FAILED);
        return -1;
    }
    // 1. The source folder's own mode, not a blanket 0777.
    struct stat srcSt;
    const bool srcThere = lstat(job.src, &srcSt) == 0 && S_ISDIR(srcSt.st_mode);
    if (job.database) {
        ShmvPlaceChmod(job.staged, 0700);
    } else if (srcThere) {
        ShmvPlaceChmod(job.staged, srcSt.st_mode & 07777);
    }
    // 2. The ACL before the copy is seen: a failure leaves the destination alone.
    if (!job.database && srcThere && KESTGetFSType(job.staged, 0) != kPlaceFsFat &&
        KLIBCProcExec("/usr/kest/bin/kestacltool", "-copy", job.src, job.staged, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy ACL from [%s] to [%s]", KLIB_SRC, __LINE__, job.src, job.staged);
        KLIB_ERR(ERR_SYSTEM);
        ShmvPlaceDropStaged(job.staged);
        return -1;
    }
    // 3. The database folder's parent.
    if (job.database && ShmvPlaceDatabaseParent(dst.substr(0, dst.rfind('/'))) != 0) {
        ShmvPlaceDropStaged(job.staged);
        return -1;
    }
    // 4. An old destination goes aside, not away: it comes back on failure.
    std::string aside;
    if (lstat(job.dst, &st) == 0) {
        const std::string base =
            job.stagingDir + "/" + dst.substr(dst.rfind('/') + 1) + "." + std::to_string(long(KPlatTime()));
        if (RenameUnique(dst, base, PATH_MAX, &aside) != 0) {
            KLIB_ERR(ERR_REMOVE_FAILED);
            syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__, job.dst,
                   KLIBCErrGet());
            ShmvPlaceDropStaged(job.staged);
            return -1;
        }
    }
    // 5. The copy takes the destination's name.
    if (kfile::RenameNoReplaceAt(AT_FDCWD, job.staged, AT_FDCWD, job.dst) != 0) {
        const int err = errno;
        KLIB_ERR(ERR_MOVE_FAILED);
        if (job.external)
            syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]",
                   KLIB_SRC, __LINE__, job.staged, job.dst, KLIBCErrGet());
        else
            syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%s", KLIB_SRC,
                   __LINE__, job.staged, job.dst, err, std::strerror(err));
        bool back = aside.empty() || kfile::RenameNoReplaceAt(AT_FDCWD, aside.c_str(), AT_FDCWD, job.dst) == 0;
        if (!back) {
            syslog(LOG_ERR, "%s:%d Failed to put %s back to %s, errno=%d/%m", KLIB_SRC, __LINE__, aside.c_str(),
                   job.dst, errno);
            if (sameFolder) {
                // The old folder is the source itself: neither copy may go.
                syslog(LOG_ERR, "%s:%d The data of %s stays in %s and in %s", KLIB_SRC, __LINE__, job.dst,
                       aside.c_str(), job.staged);
                KLIB_ERR(ERR_MOVE_FAILED);
                return -1;
            }
        }
        ShmvPlaceDropStaged(job.staged);
        KLIB_ERR(ERR_MOVE_FAILED);
        return -1;
    }
    // 6. The data is in place: what follows is only logged.
    if (KESTEARename(job.staged, job.dst, -1, nullptr) != 0)
        syslog(LOG_ERR, "%s:%d Failed to rename EA of %s to %s", KLIB_SRC, __LINE__, job.staged, job.dst);
    if (!aside.empty() && SHAREIRemoveDir(aside.c_str(), 0) < 0)
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type=[0]", KLIB_SRC, __LINE__,
               aside.c_str());
    syslog(LOG_DEBUG, "%s:%d [%s][%s]", KLIB_SRC, __LINE__, job.src, job.dst);
    if (job.removeSource && !sameFolder && SHAREIRemoveDir(job.src, 0) < 0) {
        if (job.external)
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", KLIB_SRC, __LINE__,
                   job.src);
        else
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type=[0]", KLIB_SRC, __LINE__, job.src);
    }
    return 0;
}
