#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include "copy_file_known.h"
#include "ea_at.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_smbattr.h"
#include "kest/proc.h"
#include "kestcore/file_lines.h"
#include "kestcore/random.h"

namespace {

constexpr int kFsFat = 1;
constexpr uint64_t kFatMax = 0xFFFFFFFFull;        // FAT's largest file
constexpr uint64_t kSpaceCheckFrom = 0x8000000ull; // 128 MiB
constexpr size_t kBlock = 0x100000;
constexpr const char *kAclTool = "/usr/kest/bin/kestacltool";
constexpr uint32_t kDefaultUid = 1024, kDefaultGid = 100;

using kfile::Fd;

// Code of a failed lookup of a file system type.
unsigned StatfsCode(int e)
{
    return e == EIO || e == ENOENT || e == ENOTDIR ? ERR_NO_DEVICE : e == EACCES ? ERR_ACCESS_DENIED : ERR_UNKNOWN;
}

// The type of the folder holding path ("/" or "." without one), -1 with the log line.
int FolderType(const std::string &path, std::string *dir, std::string *name)
{
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    int type = KESTGetFSType(dir->c_str(), 0);
    if (type < 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", KLIB_SRC, __LINE__, dir->c_str(), errno);
        KLIB_ERR(StatfsCode(errno));
    }
    return type;
}

// A new file ".kestcp.XXXXXX" in the target's folder: exclusive, never a link.
int CreateTemp(int dirFd, std::string *name)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The folder is a share's: a name another user could tell in advance
    // could be taken first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char rnd[6];
        if (!kfile::RandomBytes(rnd, sizeof rnd)) return -1;
        *name = ".kestcp.";
        for (unsigned char r : rnd) *name += kChars[r % (sizeof kChars - 1)];
        int fd = openat(dirFd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The copy's state: the temporary file is removed unless it was published.
struct Temp {
    int dirFd = -1;
    std::string name;
    Fd fd;
    bool published = false;
    ~Temp()
    {
        if (!name.empty() && !published) unlinkat(dirFd, name.c_str(), 0);
    }
};

// Records the code of a failed write.
void WriteFailed(int e)
{
    KLIB_ERR(e == ENOSPC ? ERR_NO_SPACE : e == EDQUOT ? ERR_QUOTA_EXCEEDED : e == EIO ? ERR_NO_DEVICE : ERR_COPY_FAILED);
}

// Moves up to want bytes at pos in the kernel: the count, 0 when it cannot
// here (the caller reads and writes instead), -1 with errno on a real failure.
ssize_t KernelCopy(int src, int dst, uint64_t pos, size_t want, bool *usable)
{
    if (!*usable) return 0;
    loff_t in = static_cast<loff_t>(pos), out = in;
    ssize_t n;
    do {
        n = copy_file_range(src, &in, dst, &out, want, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return n;
    // Refused between these files (or unknown here): never again for them.
    // 0 may be a file system that copies nothing: the read tells.
    if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
        errno == EPERM || errno == ETXTBSY) {
        *usable = false;
        return 0;
    }
    return -1;
}

// One block through the buffer: the count, or -1 with the error record set.
ssize_t BufferCopy(int src, int dst, uint64_t pos, size_t want, std::unique_ptr<char[]> &buf)
{
    if (!buf) {
        buf.reset(new (std::nothrow) char[kBlock]);
        if (!buf) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    ssize_t n;
    do {
        n = pread(src, buf.get(), want, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A source that shrank meanwhile is not silently cut.
        KLIB_ERR(n == 0 ? ERR_COPY_FAILED : errno == EIO ? ERR_NO_DEVICE : ERR_UNKNOWN);
        return -1;
    }
    size_t put = 0;
    while (put < static_cast<size_t>(n)) {
        ssize_t w = pwrite(dst, buf.get() + put, static_cast<size_t>(n) - put, static_cast<off_t>(pos + put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            WriteFailed(w == 0 ? ENOSPC : errno);
            return -1;
        }
        put += static_cast<size_t>(w);
    }
    return n;
}

// The data, holes kept where the target can hold them. 0, 1 when cancelled,
// -1 with the error record set.
int CopyData(int src, int dst, const struct stat &st, bool keepHoles, const KESTCOPYOPT *opt)
{
    const uint64_t size = uint64_t(st.st_size);
    // A file whose blocks cover its size has no holes to look for.
    if (uint64_t(st.st_blocks) * 512u >= size) keepHoles = false;
    std::unique_ptr<char[]> buf;
    bool kernelCopy = true;
    uint64_t pos = 0, done = 0, written = 0;
    while (pos < size) {
        uint64_t dataEnd = size;
        if (keepHoles) {
            off_t data = lseek(src, static_cast<off_t>(pos), SEEK_DATA);
            if (data < 0 && errno == ENXIO) data = static_cast<off_t>(size); // only a hole is left
            if (data >= 0) {
                off_t hole = lseek(src, data, SEEK_HOLE);
                // A hole counts as done for the progress.
                done += static_cast<uint64_t>(data) - pos;
                pos = static_cast<uint64_t>(data);
                dataEnd = hole > data ? static_cast<uint64_t>(hole) : size;
                if (pos >= size) break;
            } else {
                keepHoles = false; // the source answers neither: copied plainly
            }
        }
        while (pos < dataEnd) {
            if (opt != nullptr && opt->pfnCancel != nullptr && opt->pfnCancel() != 0) return 1;
            const size_t want = dataEnd - pos < kBlock ? static_cast<size_t>(dataEnd - pos) : kBlock;
            ssize_t n = KernelCopy(src, dst, pos, want, &kernelCopy);
            if (n < 0) {
                WriteFailed(errno);
                return -1;
            }
            if (n == 0 && (n = BufferCopy(src, dst, pos, want, buf)) < 0) return -1;
            pos += static_cast<uint64_t>(n);
            done += static_cast<uint64_t>(n);
            written = pos;
            if (opt != nullptr && opt->pfnProgress != nullptr) opt->pfnProgress(static_cast<uint64_t>(n), done);
        }
    }
    // Only a hole at the end leaves the size short.
    if (written != size && ftruncate(dst, static_cast<off_t>(size)) != 0) {
        WriteFailed(errno);
        return -1;
    }
    return 0;
}

// Owner, mode, SMB bits, create time, times, user attributes and ACL on the
// temporary file. false (error record set) only when the ACL tool fails.
// *pArchived: the copy's archive bit is set (the working-file step that
// follows sets it otherwise).
bool SetMetadata(const Temp &tmp, const std::string &tmpPath, int src, const struct stat &st, const char *szSrc,
                 bool fat, const KESTCOPYOPT *opt, bool *pArchived)
{
    if (!fat) {
        uid_t uid = st.st_uid;
        gid_t gid = st.st_gid;
        bool chown = true;
        if (opt == nullptr || opt->keepOwner != 1) {
            uid = opt != nullptr && opt->uid != 0 ? opt->uid : kDefaultUid;
            gid = opt != nullptr && opt->gid != 0 ? opt->gid : kDefaultGid;
            chown = geteuid() == 0;
        }
        if (chown && fchown(tmp.fd.get(), uid, gid) != 0)
            syslog(LOG_ERR, "%s:%d failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", KLIB_SRC, __LINE__,
                   unsigned(uid), unsigned(gid), errno);
    }
    // No set-id or sticky bit: a root copy must not make set-id files for another owner.
    fchmod(tmp.fd.get(), st.st_mode & 0777);
    uint32_t attr = 0, ctime = 0;
    const bool haveAttr = KPlatSmbAttrGetFd(src, &attr, &ctime) == 0;
    // A new copy is marked for backup whatever its source's bit: here, on the
    // file not yet published, instead of reopening it afterwards.
    *pArchived = KPlatSmbAttrFcntl(tmp.fd.get(), F_SETSMB_ARCHIVE) == 0;
    if (!*pArchived)
        syslog(LOG_DEBUG, "%s:%d F_SETSMB_ARCHIVE(%s): (errno:%d %m)", KLIB_SRC, __LINE__, tmpPath.c_str(), errno);
    if (haveAttr) {
        static const struct {
            uint32_t bit;
            int cmd;
            const char *text;
        } kBits[] = {{KPLAT_SMB_HIDDEN, F_SETSMB_HIDDEN, "%s:%d F_SETSMB_HIDDEN(%s): (errno:%d %m)"},
                     {KPLAT_SMB_SYSTEM, F_SETSMB_SYSTEM, "%s:%d F_SETSMB_SYSTEM(%s): (errno:%d %m)"}};
        for (const auto &b : kBits)
            if ((attr & b.bit) && KPlatSmbAttrFcntl(tmp.fd.get(), b.cmd) != 0)
                syslog(LOG_DEBUG, b.text, KLIB_SRC, __LINE__, tmpPath.c_str(), errno);
        if (ctime != 0 && ctime != 0xFFFFFFFFu && KPlatSmbTimeSet(tmpPath.c_str(), ctime) != 0)
            syslog(LOG_ERR, "%s:%d KESTUtime(%s): (errno:%d %m)", KLIB_SRC, __LINE__, tmpPath.c_str(), errno);
    }
    kcopy::CopyUserAttrs(src, tmp.fd.get(), szSrc);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(tmp.fd.get(), times) != 0)
        syslog(LOG_ERR, "%s:%d utime(%s) (errno:%d %m)", KLIB_SRC, __LINE__, tmpPath.c_str(), errno);
    if (opt != nullptr && opt->copyAcl && !fat) {
        // A file published with its new folder's ACL instead of its own is not a copy.
        if (KLIBCProcExec(kAclTool, "-copy", szSrc, tmpPath.c_str(), nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to copy ACL from [%s] to [%s]", KLIB_SRC, __LINE__, szSrc, tmpPath.c_str());
            KLIB_ERR(ERR_SYSTEM);
            return false;
        }
        // The tool may have touched the times.
        futimens(tmp.fd.get(), times);
    }
    return true;
}

// Puts the temporary file at name: replacing with overwrite, else only where
// nothing is. 0, or -1 with errno (EEXIST: the name is taken).
int Publish(Temp &tmp, const std::string &name, bool overwrite)
{
    int rc;
    if (overwrite) {
        rc = renameat(tmp.dirFd, tmp.name.c_str(), tmp.dirFd, name.c_str());
    } else {
        rc = kfile::RenameNoReplaceAt(tmp.dirFd, tmp.name.c_str(), tmp.dirFd, name.c_str());
    }
    if (rc == 0) tmp.published = true;
    return rc;
}

// The code of a failed rename of the whole file.
unsigned RenameCode(int e, const char *szSrc, const char *szDst)
{
    switch (e) {
    case EISDIR: return ERR_IS_DIRECTORY;
    case EACCES:
    case EROFS:
    case EPERM: return ERR_ACCESS_DENIED;
    case ENOENT: return ERR_NOT_EXIST;
    case ENAMETOOLONG: return ERR_NAME_TOO_LONG;
    case EEXIST: return ERR_EXISTS;
    default:
        syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail (%d)%m", KLIB_SRC, __LINE__, szSrc, szDst, e);
        return ERR_UNKNOWN;
    }
}

// The default owner after a move by rename, as a copy would have it.
void ChownMoved(const char *szDst, int srcType, const KESTCOPYOPT *opt)
{
    if (srcType == kFsFat || opt == nullptr || opt->keepOwner != 0 || geteuid() != 0) return;
    uid_t uid = opt->uid != 0 ? opt->uid : kDefaultUid;
    gid_t gid = opt->gid != 0 ? opt->gid : kDefaultGid;
    if (lchown(szDst, uid, gid) != 0)
        syslog(LOG_ERR, "%s:%d failed to chown destination to uid=%u, gid=%u, errno=%d/%m", KLIB_SRC, __LINE__,
               unsigned(uid), unsigned(gid), errno);
}

// Another name from the conflict callback, in the same folder and free.
// false (ERR_EXISTS recorded) otherwise.
bool AskConflictName(const KESTCOPYOPT *opt, int dirFd, const std::string &dir, std::string *dst, std::string *name)
{
    char other[4096];
    struct stat st;
    if (opt->pfnConflictName(dst->c_str(), other, sizeof other) == 0) {
        std::string o(other);
        size_t slash = o.rfind('/');
        std::string otherDir = slash == std::string::npos ? "." : slash == 0 ? "/" : o.substr(0, slash);
        std::string otherName = slash == std::string::npos ? o : o.substr(slash + 1);
        if (otherDir == dir && fstatat(dirFd, otherName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *dst = o;
            *name = otherName;
            return true;
        }
    }
    KLIB_ERR(ERR_EXISTS);
    return false;
}

// Everything after the argument check; -1 with the error record set.
int CopyFile(const char *szSrc, const std::string &dstIn, const KESTCOPYOPT *opt, int dstType, int toFindex,
             const kcopy::Known &known)
{
    const bool overwrite = opt != nullptr && opt->overwrite;
    const bool move = opt != nullptr && opt->move;
    const int mediaFlag = opt == nullptr || opt->noMediaIndex != 1;
    const int withFolder = opt != nullptr ? opt->withFolder : 0;
    // A taken name in a folder the walk made is a collision: never replaced.
    const bool collision = known.newFolder;
    const bool replace = overwrite && !collision;
    // A move killed after the old name was parked (the kernel without the
    // no-replace rename): the source is gone, and the same move finishes by
    // removing the parked name. Its file system is the new name's.
    bool parked = false;
    if (move) {
        struct stat gone;
        parked = lstat(szSrc, &gone) != 0 && errno == ENOENT && lstat(dstIn.c_str(), &gone) == 0 &&
                 kfile::RenameNoReplaceAt(AT_FDCWD, szSrc, AT_FDCWD, dstIn.c_str()) == 0;
    }
    int srcType = known.srcType;
    if (srcType < 0 && (srcType = KESTGetFSType(parked ? dstIn.c_str() : szSrc, 0)) < 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", KLIB_SRC, __LINE__, szSrc, errno);
        KLIB_ERR(StatfsCode(errno));
        return -1;
    }
    struct stat st;
    if (move) {
        // A target that already is the source's file is a move killed between
        // the fallback's link and unlink (the kernel's rename would leave
        // both names): the no-replace move finishes it.
        struct stat srcSt;
        const bool dstExists = lstat(dstIn.c_str(), &st) == 0;
        const bool same = dstExists && lstat(szSrc, &srcSt) == 0 && !S_ISDIR(srcSt.st_mode) &&
                          srcSt.st_dev == st.st_dev && srcSt.st_ino == st.st_ino;
        if (!overwrite && !collision && dstExists && !same && !parked) return 0; // kept
        // A rename moves a link itself, and never replaces without overwrite.
        int rc = parked             ? 0
                 : replace && !same ? rename(szSrc, dstIn.c_str())
                                    : kfile::RenameNoReplaceAt(AT_FDCWD, szSrc, AT_FDCWD, dstIn.c_str());
        if (rc == 0) {
            if (lstat(dstIn.c_str(), &st) != 0) {
                syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", KLIB_SRC, __LINE__,
                       dstIn.c_str(), errno);
                KLIB_ERR(ERR_STAT_FAILED);
                return -1;
            }
            ChownMoved(dstIn.c_str(), srcType, opt);
            if (opt != nullptr && opt->pfnProgress != nullptr) opt->pfnProgress(uint64_t(st.st_size), 0);
            KESTEACopy(szSrc, dstIn.c_str(), 1, withFolder, srcType, dstType, toFindex, mediaFlag);
            return 0;
        }
        if (errno == EEXIST && !collision) return 0; // appeared meanwhile: kept
        // A collision goes the copy's way, which knows the conflict rule.
        if (errno != EXDEV && errno != EEXIST) {
            KLIB_ERR(RenameCode(errno, szSrc, dstIn.c_str()));
            return -1;
        }
    }

    std::string dir, name, dst = dstIn;
    if (dstType == -1 && (dstType = FolderType(dst, &dir, &name)) < 0) return -1;
    const bool fat = dstType == kFsFat;
    if (fat) {
        char fixed[4096];
        if (KESTCopyStrReplaceFatReservedChar(dst.c_str(), fixed, sizeof fixed) != 0) {
            syslog(LOG_ERR, "%s:%d failed to replace FAT filename = %s, reason=[0x%04X]", KLIB_SRC, __LINE__,
                   dst.c_str(), KLIBCErrGet());
            KLIB_ERR(ERR_UNKNOWN);
            return -1;
        }
        dst = fixed;
    }
    if (dst.size() >= 4096) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        return -1;
    }
    size_t slash = dst.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dst.substr(0, slash);
    name = slash == std::string::npos ? dst : dst.substr(slash + 1);

    // Every check comes before a file is created.
    const bool atFolder = known.srcDirFd >= 0 && known.srcName != nullptr && !move;
    Fd src(atFolder ? kcopy::OpenRegularAt(known.srcDirFd, known.srcName, szSrc, O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
                                           0644, &st)
                    : KESTCopyOpenAndCheckIsRegular(szSrc, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0644, &st));
    if (src.get() < 0) {
        if (errno == EACCES) {
            KLIB_ERR(ERR_ACCESS_DENIED);
        } else if (atFolder && errno == ENOENT) {
            KLIB_ERR(ERR_NOT_EXIST); // gone since the walk listed it
        } else {
            syslog(LOG_ERR, "%s:%d failed to check [%s] [(%d)%m]", KLIB_SRC, __LINE__, szSrc, errno);
            KLIB_ERR(ERR_UNKNOWN);
        }
        return -1;
    }
    // A file below a mount point inside the walked tree: its own type.
    if (atFolder && st.st_dev != known.srcDev && (srcType = KESTGetFSType(szSrc, 0)) < 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", KLIB_SRC, __LINE__, szSrc, errno);
        KLIB_ERR(StatfsCode(errno));
        return -1;
    }
    const uint64_t size = uint64_t(st.st_size);
    Fd ownDirFd(known.dstDirFd >= 0 ? -1 : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dirFd = known.dstDirFd >= 0 ? known.dstDirFd : ownDirFd.get();
    if (dirFd < 0) {
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOENT ? ERR_NOT_EXIST : ERR_UNKNOWN);
        return -1;
    }
    // In a new folder a taken name is rare: the publishing rename, which
    // never replaces there, finds it.
    struct stat old;
    bool usedCallback = false;
    if (!collision && fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (old.st_dev == st.st_dev && old.st_ino == st.st_ino) return 0;
        // A folder is never replaced by a file; without overwrite it is kept
        // like any other target, as a move keeps it.
        if (S_ISDIR(old.st_mode) && overwrite) {
            KLIB_ERR(ERR_IS_DIRECTORY);
            return -1;
        }
        if (!overwrite) {
            if (opt == nullptr || opt->pfnConflictName == nullptr) return 0; // kept
            if (!AskConflictName(opt, dirFd, dir, &dst, &name)) return -1;
            usedCallback = true;
        }
    }
    if (fat && size > kFatMax) {
        KLIB_ERR(ERR_FILE_TOO_BIG);
        return -1;
    }
    const bool keepHoles = !fat;
    if (size > kSpaceCheckFrom) {
        struct statvfs vfs;
        if (fstatvfs(dirFd, &vfs) != 0) {
            syslog(LOG_ERR, "%s:%d fstatfs failed. errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(ERR_UNKNOWN);
            return -1;
        }
        const uint64_t allocated = uint64_t(st.st_blocks) * 512u;
        const uint64_t need = keepHoles && allocated < size ? allocated : size;
        if (need > uint64_t(vfs.f_bavail) * vfs.f_bsize) {
            KLIB_ERR(ERR_NO_SPACE);
            return -1;
        }
    }

    Temp tmp;
    tmp.dirFd = dirFd;
    tmp.fd.Reset(CreateTemp(dirFd, &tmp.name));
    if (tmp.fd.get() < 0) {
        tmp.name.clear();
        KLIB_ERR(errno == EACCES || errno == EPERM ? ERR_ACCESS_DENIED
                 : errno == EROFS                  ? ERR_READ_ONLY
                 : errno == ENOSPC                 ? ERR_NO_SPACE
                                                   : ERR_UNKNOWN);
        return -1;
    }
    const std::string tmpPath = (dir == "/" ? "" : dir) + "/" + tmp.name;
    int rc = CopyData(src.get(), tmp.fd.get(), st, keepHoles, opt);
    if (rc == 1) return 0; // cancelled: the temporary file goes, the source stays
    if (rc < 0) return -1;
    bool archived = false;
    if (!SetMetadata(tmp, tmpPath, src.get(), st, szSrc, fat, opt, &archived)) return -1;
    if (close(tmp.fd.release()) != 0) {
        WriteFailed(errno);
        return -1;
    }
    if (Publish(tmp, name, replace) != 0) {
        if (errno != EEXIST) {
            KLIB_ERR(RenameCode(errno, tmpPath.c_str(), dst.c_str()));
            return -1;
        }
        // A target that appeared meanwhile: the conflict rule, once.
        if (usedCallback || opt == nullptr || opt->pfnConflictName == nullptr) {
            if (usedCallback || collision) {
                KLIB_ERR(ERR_EXISTS);
                return -1;
            }
            return 0;
        }
        if (!AskConflictName(opt, dirFd, dir, &dst, &name)) return -1;
        if (Publish(tmp, name, false) != 0) {
            KLIB_ERR(ERR_EXISTS);
            return -1;
        }
    }
    eaat::CopyAt(szSrc, dst.c_str(), move, withFolder, srcType, dstType, toFindex, mediaFlag,
                 atFolder ? known.srcDirFd : -1, dirFd, archived, atFolder && known.srcBare);
    if (move && !(opt->pfnCancel != nullptr && opt->pfnCancel() != 0) && unlink(szSrc) != 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

} // namespace

int KESTCopyFile(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, int dstFsType, int toFindex)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szSrc) || !KLIB_ARG_OK(KLIB_NULL != szDst)) {
        return -1;
    }
    if (std::strlen(szSrc) >= 4096 || std::strlen(szDst) >= 4096) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        if (pOpt != nullptr && pOpt->pfnError != nullptr) pOpt->pfnError(szSrc, int(ERR_NAME_TOO_LONG));
        return -1;
    }
    return kcopy::CopyFileKnown(szSrc, szDst, pOpt, dstFsType, toFindex, kcopy::Known{});
}

int kcopy::CopyFileKnown(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, int dstFsType, int toFindex,
                         const Known &known)
{
    int rc = CopyFile(szSrc, szDst, pOpt, dstFsType, toFindex, known);
    if (rc != 0 && pOpt != nullptr && pOpt->pfnError != nullptr) pOpt->pfnError(szSrc, int(KLIBCErrGet()));
    return rc;
}

// "user." attributes, best effort: other namespaces travel otherwise.
void kcopy::CopyUserAttrs(int src, int dst, const char *szSrc)
{
    ssize_t len = flistxattr(src, nullptr, 0);
    if (len <= 0) return;
    std::string names(static_cast<size_t>(len), '\0');
    len = flistxattr(src, names.data(), names.size());
    if (len <= 0) return;
    std::string value;
    for (size_t at = 0; at < static_cast<size_t>(len); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        ssize_t vlen = fgetxattr(src, name, nullptr, 0);
        if (vlen < 0) continue;
        value.assign(static_cast<size_t>(vlen), '\0');
        vlen = fgetxattr(src, name, value.data(), value.size());
        if (vlen < 0 || fsetxattr(dst, name, value.data(), static_cast<size_t>(vlen), 0) != 0)
            syslog(LOG_DEBUG, "%s:%d attribute %s of %s not copied (%m)", KLIB_SRC, __LINE__, name, szSrc);
    }
}
