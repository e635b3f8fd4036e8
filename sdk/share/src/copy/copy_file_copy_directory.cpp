#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "copy_file_known.h"
#include "kest/backup_archive_bit.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_smbattr.h"
#include "kest/proc.h"
#include "kestcore/file_lines.h"
#include "kestcore/move_aside.h"
#include "kestcore/random.h"

namespace {

constexpr int kDirFsFat = 1;
constexpr size_t kPathLimit = 4096;

using kfile::Fd;

struct Walk {
    const KESTCOPYOPT *opt;
    int srcType, dstType, underVolume;
    dev_t srcDev = 0; // the device whose type srcType is
    bool cancelled = false;
};

// The caller's cancel callback, seen through a hook that remembers a "yes":
// a file copy that was cancelled answers 0, and must not count as arrived.
thread_local int (*t_userCancel)(void);
thread_local bool t_cancelAsked;

int CancelHook()
{
    int rc = t_userCancel();
    if (rc != 0) t_cancelAsked = true;
    return rc;
}

bool Flag(const KESTCOPYOPT *opt, int KESTCOPYOPT::*field)
{
    return opt != nullptr && opt->*field;
}

void ReportError(const Walk &w, const std::string &path, unsigned code)
{
    KLIB_ERR(code);
    if (w.opt != nullptr && w.opt->pfnError != nullptr) w.opt->pfnError(path.c_str(), int(code));
}

// The owner a copy gets: the source's with keepOwner 1, else the default
// when running as root. false when nothing is to be changed.
bool OwnerOf(const KESTCOPYOPT *opt, const struct stat &st, uid_t *uid, gid_t *gid)
{
    if (opt != nullptr && opt->keepOwner == 1) {
        *uid = st.st_uid;
        *gid = st.st_gid;
        return true;
    }
    *uid = opt != nullptr && opt->uid != 0 ? opt->uid : 1024;
    *gid = opt != nullptr && opt->gid != 0 ? opt->gid : 100;
    return geteuid() == 0;
}

// A symbolic link is copied as a link: its text, owner and times. 0 or -1.
int CopyLink(const Walk &w, const std::string &src, const std::string &dst, const struct stat &st)
{
    if (w.dstType == kDirFsFat) {
        // FAT cannot hold one: it has not arrived.
        syslog(LOG_ERR, "%s:%d symbolic link %s cannot go to a FAT volume", KLIB_SRC, __LINE__, src.c_str());
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = readlink(src.c_str(), text.data(), text.size());
    if (n < 0) {
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    text.resize(static_cast<size_t>(n));
    struct stat old;
    if (lstat(dst.c_str(), &old) == 0) {
        if (!Flag(w.opt, &KESTCOPYOPT::overwrite)) return 0; // kept: counts as arrived
        if (S_ISDIR(old.st_mode)) {
            KLIB_ERR(ERR_IS_DIRECTORY);
            return -1;
        }
    }
    // Made under a temporary name, then renamed: never half there.
    // A name nobody can take first in a share's folder.
    const std::string rnd = kfile::RandomHex(12);
    std::string tmp = dst.substr(0, dst.rfind('/') + 1) + ".kestcp.link." + rnd;
    if (rnd.empty() || symlink(text.c_str(), tmp.c_str()) != 0) {
        KLIB_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_COPY_FAILED);
        return -1;
    }
    uid_t uid;
    gid_t gid;
    if (OwnerOf(w.opt, st, &uid, &gid)) lchown(tmp.c_str(), uid, gid);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (rename(tmp.c_str(), dst.c_str()) != 0) {
        unlink(tmp.c_str());
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    if (Flag(w.opt, &KESTCOPYOPT::move) && unlink(src.c_str()) != 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

int CopyTree(Walk &w, const std::string &src, std::string dst);

// Whether the listing holds a working folder or a "._" companion; the listing
// is rewound after.
bool HasWorkingFiles(DIR *dir)
{
    bool any = false;
    while (struct dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, KESTEA_DIR_NAME) == 0 || std::strncmp(e->d_name, "._", 2) == 0) {
            any = true;
            break;
        }
    rewinddir(dir);
    return any;
}

// One entry of a folder being walked. 0, or -1 with the error record set.
// bare: the folder was listed without working files.
int CopyEntry(Walk &w, int dirFd, const struct dirent *e, const std::string &src, const std::string &dst,
              int dstDirFd, bool dstIsNew, bool bare)
{
    const std::string from = src + "/" + e->d_name;
    std::string to = dst + "/" + e->d_name;
    if (from.size() >= kPathLimit || to.size() >= kPathLimit) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        return -1;
    }
    // A copy takes the type from the listing; the file copy looks at the
    // file it opens. A link, a move and a listing without types look first.
    const bool move = Flag(w.opt, &KESTCOPYOPT::move);
    unsigned char type = e->d_type;
    struct stat st{};
    const bool looked = move || type == DT_UNKNOWN || type == DT_LNK;
    if (looked) {
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOENT ? ERR_NOT_EXIST : ERR_UNKNOWN);
            return -1;
        }
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type != DT_REG && type != DT_DIR && type != DT_LNK) {
        syslog(LOG_INFO, "%s:%d %s is no file, folder or link: skipped", KLIB_SRC, __LINE__, from.c_str());
        return 0;
    }
    if (w.dstType == kDirFsFat) {
        char fixed[kPathLimit];
        if (KESTCopyStrReplaceFatReservedChar(to.c_str(), fixed, sizeof fixed) != 0) return -1;
        to = fixed;
    }
    if (type == DT_REG) {
        // The file copy itself treats a taken name in a new folder as a
        // collision; below a mount point the source's type is its own.
        kcopy::Known known;
        known.srcType = !looked || st.st_dev == w.srcDev ? w.srcType : -1;
        known.dstDirFd = dstDirFd;
        known.newFolder = dstIsNew;
        if (!looked) {
            known.srcDirFd = dirFd;
            known.srcName = e->d_name;
            known.srcDev = w.srcDev;
            known.srcBare = bare;
        }
        return kcopy::CopyFileKnown(from.c_str(), to.c_str(), w.opt, w.dstType, w.underVolume, known);
    }
    // In a folder this walk made, a name that is there already is a
    // collision (two names made one for FAT, or differing only in case).
    struct stat taken;
    if (dstIsNew && lstat(to.c_str(), &taken) == 0) {
        KLIB_ERR(ERR_EXISTS);
        return -1;
    }
    if (type == DT_DIR) return CopyTree(w, from, to);
    return CopyLink(w, from, to, st);
}

// Makes the target folder. 0 (existed: *existed), or -1 with the error
// record set and the error callback called.
int MakeTarget(const Walk &w, const std::string &dst, mode_t mode, bool *existed)
{
    *existed = false;
    if (mkdir(dst.c_str(), mode & 03777) == 0) return 0;
    unsigned code;
    struct stat st;
    switch (errno) {
    case EEXIST:
        if (lstat(dst.c_str(), &st) != 0) {
            code = errno == ENOENT ? ERR_NO_DEVICE : errno == EACCES ? ERR_ACCESS_DENIED : ERR_STAT_FAILED;
        } else if (!S_ISDIR(st.st_mode)) {
            code = ERR_NOT_DIRECTORY; // a link is no folder of ours either
        } else {
            *existed = true;
            return 0;
        }
        break;
    case ENOENT: code = ERR_NO_DEVICE; break;
    case EACCES:
    case EPERM: code = ERR_ACCESS_DENIED; break;
    case ENAMETOOLONG: code = ERR_NAME_TOO_LONG; break;
    case ENOSPC: code = ERR_NO_SPACE; break;
    case EDQUOT: code = ERR_QUOTA_EXCEEDED; break;
    case EROFS: code = ERR_READ_ONLY; break;
    default:
        syslog(LOG_ERR, "%s:%d failed to mkdir path = %s, reason=[(%d)/%m]", KLIB_SRC, __LINE__, dst.c_str(), errno);
        code = ERR_UNKNOWN;
    }
    ReportError(w, dst, code);
    return -1;
}

// The folder's own attributes, working files, owner and times: only logged.
void FinishTarget(const Walk &w, int srcFd, const std::string &src, const std::string &dst, const Fd &dstFd,
                  const struct stat &st, bool made)
{
    uint32_t attr = 0, ctime = 0;
    KPlatSmbAttrGetFd(srcFd, &attr, &ctime);
    if ((attr & KPLAT_SMB_ARCHIVE) && KPlatSmbAttrFcntl(dstFd.get(), F_SETSMB_ARCHIVE) != 0)
        syslog(LOG_DEBUG, "%s:%d F_SETSMB_ARCHIVE(%s): (errno:%d %m)", KLIB_SRC, __LINE__, dst.c_str(), errno);
    if ((attr & KPLAT_SMB_HIDDEN) && KPlatSmbAttrFcntl(dstFd.get(), F_SETSMB_HIDDEN) != 0)
        syslog(LOG_DEBUG, "%s:%d F_SETSMB_HIDDEN(%s): (errno:%d %m)", KLIB_SRC, __LINE__, dst.c_str(), errno);
    if ((attr & KPLAT_SMB_SYSTEM) && KPlatSmbAttrFcntl(dstFd.get(), F_SETSMB_SYSTEM) != 0)
        syslog(LOG_DEBUG, "%s:%d F_SETSMB_SYSTEM(%s): (errno:%d %m)", KLIB_SRC, __LINE__, dst.c_str(), errno);
    if (Flag(w.opt, &KESTCOPYOPT::copyAcl) && w.dstType != kDirFsFat &&
        KLIBCProcExec("/usr/kest/bin/kestacltool", "-copy", src.c_str(), dst.c_str(), nullptr) < 0)
        syslog(LOG_ERR, "%s:%d Failed to copy ACL from [%s] to [%s]", KLIB_SRC, __LINE__, src.c_str(), dst.c_str());
    KESTEACopy(src.c_str(), dst.c_str(), Flag(w.opt, &KESTCOPYOPT::move), w.opt != nullptr ? w.opt->withFolder : 0,
               w.srcType, w.dstType, w.underVolume, w.opt == nullptr || w.opt->noMediaIndex != 1);
    if (w.dstType != kDirFsFat) kcopy::CopyUserAttrs(srcFd, dstFd.get(), src.c_str());
    uid_t uid;
    gid_t gid;
    if (w.dstType != kDirFsFat && OwnerOf(w.opt, st, &uid, &gid) && fchown(dstFd.get(), uid, gid) != 0)
        syslog(LOG_ERR, "%s:%d failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", KLIB_SRC, __LINE__,
               unsigned(uid), unsigned(gid), errno);
    // mkdir does not take the setgid bit, and the owner change may drop it:
    // setgid and sticky decide group inheritance and deletion in shared folders.
    if (made && w.dstType != kDirFsFat) fchmod(dstFd.get(), st.st_mode & 03777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(dstFd.get(), times) != 0)
        syslog(LOG_ERR, "%s:%d utime(2) error filename:%s", KLIB_SRC, __LINE__, dst.c_str());
    if (ctime != 0 && ctime != 0xFFFFFFFFu && KPlatSmbTimeSet(dst.c_str(), ctime) != 0)
        syslog(LOG_ERR, "%s:%d KESTUtime(%s): (errno:%d %m)", KLIB_SRC, __LINE__, dst.c_str(), errno);
}

// Tries the move as one rename. 0 done, 1 go on with the copy, -1 failed.
int MoveByRename(const Walk &w, const std::string &src, const std::string &dst)
{
    if (kfile::RenameNoReplaceAt(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str()) == 0) {
        if (w.opt != nullptr && w.opt->pfnProgress != nullptr) w.opt->pfnProgress(KESTFSGetDirSize(dst.c_str()), 0);
        KESTEACopy(src.c_str(), dst.c_str(), 1, w.opt != nullptr ? w.opt->withFolder : 0, w.srcType, w.dstType,
                   w.underVolume, w.opt == nullptr || w.opt->noMediaIndex != 1);
        return 0;
    }
    switch (errno) {
    case EXDEV:
    case EBUSY:
    case ENOTEMPTY:
    case EEXIST: return 1;
    case EACCES:
    case EROFS:
    case EPERM:
        syslog(LOG_ERR, "%s:%d rename fail from(%s) to(%s) reason[(%d)%m]", KLIB_SRC, __LINE__, src.c_str(),
               dst.c_str(), errno);
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    case ENOENT:
        syslog(LOG_ERR, "%s:%d rename fail from(%s) to(%s) reason[(%d)%m]", KLIB_SRC, __LINE__, src.c_str(),
               dst.c_str(), errno);
        KLIB_ERR(ERR_NOT_EXIST);
        return -1;
    default:
        syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail reason[(%d)%m]", KLIB_SRC, __LINE__, src.c_str(), dst.c_str(),
               errno);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
}

// The walk. 0 only when every file, folder and link of the tree arrived.
int CopyTree(Walk &w, const std::string &src, std::string dst)
{
    const bool move = Flag(w.opt, &KESTCOPYOPT::move);
    if (move) {
        int rc = MoveByRename(w, src, dst);
        if (rc <= 0) return rc;
    }
    Fd srcFd(open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (srcFd.get() < 0) {
        unsigned code = errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOENT ? ERR_NOT_EXIST : ERR_UNKNOWN;
        if (code == ERR_UNKNOWN)
            syslog(LOG_ERR, "%s:%d failed to opendir: source dir name = %s, reason=[(%d)%m]", KLIB_SRC, __LINE__,
                   src.c_str(), errno);
        ReportError(w, src, code);
        return -1;
    }
    if (w.dstType == kDirFsFat) {
        char fixed[kPathLimit];
        if (KESTCopyStrReplaceFatReservedChar(dst.c_str(), fixed, sizeof fixed) != 0) {
            syslog(LOG_ERR, "%s:%d failed to replace FAT filename=[%s], reason=[0x%04X]", KLIB_SRC, __LINE__,
                   dst.c_str(), KLIBCErrGet());
            KLIB_ERR(ERR_UNKNOWN);
            return -1;
        }
        dst = fixed;
    }
    struct stat st;
    if (fstat(srcFd.get(), &st) != 0) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    bool existed = false;
    if (MakeTarget(w, dst, st.st_mode, &existed) != 0) return -1;
    // Opened once for all its files; a link put in its place is not followed.
    Fd dstFd(open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dstFd.get() < 0) {
        unsigned code = errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOENT ? ERR_NO_DEVICE : ERR_UNKNOWN;
        if (code == ERR_UNKNOWN)
            syslog(LOG_ERR, "%s:%d failed to open dest path = %s, reason=[(%d)%m]", KLIB_SRC, __LINE__, dst.c_str(),
                   errno);
        ReportError(w, dst, code);
        return -1;
    }
    DIR *dir = fdopendir(dup(srcFd.get()));
    if (dir == nullptr) {
        ReportError(w, src, ERR_UNKNOWN);
        return -1;
    }
    bool failed = false, archiveCleared = false;
    unsigned firstCode = 0;
    // Most folders have no working files: their files then skip looking for
    // them one by one.
    const bool bare = !move && !HasWorkingFiles(dir);
    while (struct dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || KESTEAIsHiddenDir(name) == 1 ||
            std::strncmp(name, "._", 2) == 0)
            continue;
        if (w.opt != nullptr && w.opt->pfnCancel != nullptr && w.opt->pfnCancel() != 0) {
            w.cancelled = true;
            break;
        }
        const int entryRc = CopyEntry(w, dirfd(dir), e, src, dst, dstFd.get(), !existed, bare);
        if (t_cancelAsked) w.cancelled = true;
        if (entryRc != 0) {
            if (w.cancelled) break;
            if (firstCode == 0) firstCode = KLIBCErrGet();
            failed = true;
            if (Flag(w.opt, &KESTCOPYOPT::stopOnError)) break;
            continue;
        }
        if (w.cancelled) break;
        if (Flag(w.opt, &KESTCOPYOPT::cleanArchiveBit) && !archiveCleared) {
            // Once per folder; the end state is the same as after every entry.
            archiveCleared = true;
            if (KESTBackupCleanDirArchiveBit(src.c_str()) != 0)
                syslog(LOG_ERR, "%s:%d KESTBackupCleanDirArchiveBit() failed!! szDir=[%s], kesterr=[0x%04X]",
                       KLIB_SRC, __LINE__, src.c_str(), KLIBCErrGet());
        }
    }
    closedir(dir);
    if (!w.cancelled && !(failed && Flag(w.opt, &KESTCOPYOPT::stopOnError))) FinishTarget(w, srcFd.get(), src, dst, dstFd, st, !existed);
    // The emptied source folder goes, unless the target was there already
    // and may not be replaced.
    if (move && !(existed && !Flag(w.opt, &KESTCOPYOPT::overwrite)) && rmdir(src.c_str()) != 0 && errno != ENOENT &&
        errno != EBUSY && errno != ENOTEMPTY)
        syslog(LOG_ERR, "%s:%d failed to remove(%s), reason=[(%d)%m]", KLIB_SRC, __LINE__, src.c_str(), errno);
    if (w.cancelled) {
        KLIB_ERR(ERR_CANCELLED);
        return -1;
    }
    if (failed) {
        KLIB_ERR(Flag(w.opt, &KESTCOPYOPT::stopOnError) && firstCode != 0 ? firstCode : ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

// The type of a path's file system, -1 with the codes of a failed lookup.
int TypeOf(const std::string &path)
{
    int type = KESTGetFSType(path.c_str(), 0);
    if (type < 0) {
        int e = errno;
        syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", KLIB_SRC, __LINE__, path.c_str(), e);
        if (e == EIO || e == ENOENT || e == ENOTDIR) {
            KLIB_ERR(ERR_NO_DEVICE);
        } else if (e == EACCES) {
            KLIB_ERR(ERR_ACCESS_DENIED);
        }
    }
    return type;
}

} // namespace

int KESTCopyDirectory(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szSrc) || !KLIB_ARG_OK(KLIB_NULL != szDst)) {
        return -1;
    }
    std::string src(szSrc), dst(szDst);
    while (src.size() > 1 && src.back() == '/') src.pop_back();
    while (dst.size() > 1 && dst.back() == '/') dst.pop_back();
    if (src.size() >= kPathLimit || dst.size() >= kPathLimit) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        return -1;
    }
    KESTCOPYOPT hooked{};
    if (pOpt != nullptr && pOpt->pfnCancel != nullptr) {
        hooked = *pOpt;
        hooked.pfnCancel = CancelHook;
        t_userCancel = pOpt->pfnCancel;
        pOpt = &hooked;
    }
    t_cancelAsked = false;
    Walk w{pOpt, -1, -1, KESTCopyIsUnderVolume(szSrc)};
    if ((w.srcType = TypeOf(src)) < 0) return -1;
    struct stat st;
    if (stat(src.c_str(), &st) == 0) w.srcDev = st.st_dev;
    size_t slash = dst.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dst.substr(0, slash);
    if ((w.dstType = TypeOf(parent)) < 0) return -1;
    mode_t old = umask(0);
    int rc = CopyTree(w, src, dst);
    umask(old);
    return rc;
}
