#include "kestcore/file_rewrite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/szlist.h"
#include "kestcore/move_aside.h"
#include "kestcore/random.h"

namespace kfile {

namespace {

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffix = 6; // random and check characters after the '.'
constexpr size_t kRandom = 3;
constexpr size_t kMaxPath = 4095;
constexpr size_t kIoBuf = 64 * 1024;

uint32_t Fnv1a(std::string_view s, uint32_t h = 2166136261u)
{
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The last three characters of a temporary name: a check on the target's base
// name and the three random characters, so that only our own leftovers match.
void CheckChars(std::string_view base, const char *rnd, char *out)
{
    uint32_t h = Fnv1a(std::string_view(rnd, kRandom), Fnv1a(base)) % (62u * 62u * 62u);
    for (size_t i = 0; i < kSuffix - kRandom; ++i) {
        out[i] = kAlnum[h % 62u];
        h /= 62u;
    }
}

bool IsAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A name only has to be new: the exclusive create retries on a clash (a
// forked child starts with its parent's sequence).
void RandomChars(char *out)
{
    static uint64_t state;
    if (state == 0 && !RandomBytes(&state, sizeof state))
        state = reinterpret_cast<uintptr_t>(&state) ^ (uint64_t(getpid()) << 32) ^ uint64_t(clock());
    for (size_t i = 0; i < kRandom; ++i) {
        uint64_t x = (state += 0x9E3779B97F4A7C15ull); // splitmix64
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        out[i] = kAlnum[(x ^ (x >> 31)) % 62u];
    }
}

std::string_view BaseName(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder part of a path ("." for a bare name), for opening the folder.
bool DirOf(std::string_view path, Buf *dir)
{
    std::string_view base = BaseName(path);
    return dir->Assign(base.size() == path.size() ? std::string_view(".")
                                                   : path.substr(0, path.size() - base.size()));
}

// Whether name is base + '.' + a suffix of our shape and check.
bool TempOf(std::string_view name, std::string_view base)
{
    if (name.size() != base.size() + 1 + kSuffix || name.substr(0, base.size()) != base || name[base.size()] != '.')
        return false;
    const char *sfx = name.data() + base.size() + 1;
    for (size_t i = 0; i < kSuffix; ++i)
        if (!IsAlnum(sfx[i])) return false;
    char check[kSuffix - kRandom];
    CheckChars(base, sfx, check);
    return std::memcmp(check, sfx + kRandom, sizeof check) == 0;
}

// Removes temporary files of this target that killed rewrites left behind:
// names of our shape and check (or such a name parked by the no-replace
// move), regular, and not locked by a rewrite still running; a single link,
// or a second name of the target itself (a publish killed inside the move's
// fallback, with the file whole at its name). Closes the folder's
// descriptor. The listing is read straight from the descriptor: a directory
// stream would take its status and flags again and a buffer of its own on
// every rewrite.
void RemoveLeftovers(int dfd, std::string_view path)
{
    std::string_view base = BaseName(path);
    alignas(8) char buf[8192];
    for (;;) {
        ssize_t n = getdents64(dfd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += e->d_reclen;
            std::string_view name(e->d_name);
            const size_t cbParked = sizeof kParkedSuffix - 1;
            if (name.size() > cbParked + 1 && name[0] == '.' && name.substr(name.size() - cbParked) == kParkedSuffix)
                name = name.substr(1, name.size() - cbParked - 1);
            if (!TempOf(name, base)) continue;
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;

            Fd fd(openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st{}, now{}, target{};
            if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_nlink != 1 && (st.st_nlink != 2 || fstatat(dfd, std::string(base).c_str(), &target,
                                                                 AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, target)))
                continue;
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // a rewrite still runs
            if (fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
                unlinkat(dfd, e->d_name, 0);
        }
    }
    close(dfd);
}

// A new file is published without the no-replace rename (a 2.6 kernel) by a
// link and the temporary name's removal after: a kill in between leaves the
// temporary a second name of the target, which only a rewrite of that target
// would find, and a step that finds its file made never writes it again. So
// the temporary's path is recorded here first (a link's text, made in one
// call), and the next rewrite of any file, in any process, finishes it.
constexpr char kPendingDir[] = "/var/spool/kest-publish";
constexpr char kPendingParent[] = "/var/spool";

// The record folder, when it is this user's own and nobody else may write it.
int OpenPendingDir()
{
    int dfd = open(kPendingDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (dfd >= 0 && (fstat(dfd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0)) {
        close(dfd);
        return -1;
    }
    return dfd;
}

struct PendingPublish {
    const char *szTmp;
    std::string record; // the record's name once made
};

// Called just before the link. A publish that cannot be recorded (a user
// without the folder) goes on as before: its leftover goes with the next
// rewrite of its target.
void RecordPublish(void *ctx)
{
    auto *pending = static_cast<PendingPublish *>(ctx);
    std::string tmp(pending->szTmp);
    if (tmp.empty()) return;
    if (tmp[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return;
        tmp = std::string(cwd) + "/" + tmp;
    }
    // The folder is removed once empty, maybe between our mkdir and our link.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool made = mkdir(kPendingDir, 0700) == 0;
        if (!made && errno != EEXIST) return;
        Fd dfd(OpenPendingDir());
        if (dfd.get() < 0) return;
        if (made) {
            Fd parent(open(kPendingParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.get() >= 0) fsync(parent.get());
        }
        const std::string name = RandomHex(16);
        if (name.empty()) return;
        if (symlinkat(tmp.c_str(), dfd.get(), name.c_str()) == 0) {
            fsync(dfd.get());
            pending->record = name;
            return;
        }
        if (errno != ENOENT) return;
    }
}

void DropRecord(const std::string &record)
{
    if (record.empty()) return;
    Fd dfd(OpenPendingDir());
    if (dfd.get() >= 0) unlinkat(dfd.get(), record.c_str(), 0);
    rmdir(kPendingDir); // fails while other publishes are recorded
}

// A name a recorded publish of this user's may have left: its temporary is
// this user's regular file. Anything else there now (another user's, in a
// folder they may write, after the temporary went) is not ours to finish.
bool OwnLeftover(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Publishes killed after their record: each leftover name of the record's
// target goes (RemoveLeftovers: never a temporary still locked by a running
// rewrite), and the record with it once neither the temporary nor its
// parked name is left as this user's file.
void FinishPublishes()
{
    Fd dfd(OpenPendingDir());
    if (dfd.get() < 0) return; // the usual case: none recorded
    alignas(8) char buf[4096];
    for (;;) {
        ssize_t n = getdents64(dfd.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            char text[kMaxPath + 1];
            const ssize_t cch = readlinkat(dfd.get(), e->d_name, text, sizeof text - 1);
            if (cch <= 0) continue;
            const std::string tmp(text, size_t(cch));
            const std::string_view base = BaseName(tmp);
            if (tmp[0] == '/' && IsRewriteTemp(base)) {
                const std::string parked =
                    tmp.substr(0, tmp.size() - base.size()) + "." + std::string(base) + kParkedSuffix;
                if (OwnLeftover(tmp) || OwnLeftover(parked)) {
                    Buf dir;
                    int tdfd = DirOf(tmp, &dir) ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
                    if (tdfd >= 0) RemoveLeftovers(tdfd, std::string_view(tmp).substr(0, tmp.size() - 1 - kSuffix));
                    if (OwnLeftover(tmp) || OwnLeftover(parked)) continue;
                }
            }
            unlinkat(dfd.get(), e->d_name, 0);
        }
    }
    rmdir(kPendingDir);
}

// The kernel's protected-symlinks rule: a link in a sticky, world-writable
// folder is followed only by its owner, or when the folder's owner owns it.
bool LinkMayBeFollowed(std::string_view path, const struct stat &link)
{
    Buf dir;
    struct stat st{};
    if (!DirOf(path, &dir) || stat(dir.c_str(), &st) != 0) return false;
    const bool shared = (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == st.st_uid;
}

} // namespace

int OpenTarget(const char *szPath, int flags, struct stat *pSt)
{
    struct stat opened{};
    int fd;
    // A name that is no link is what the open found: nothing to compare.
    fd = OpenRegular(szPath, flags | O_NOFOLLOW);
    if (fd >= 0) {
        if (pSt != nullptr && fstat(fd, pSt) != 0) pSt->st_mode = 0;
        return fd;
    }
    if (errno != ELOOP || (flags & O_NOFOLLOW)) return -1;
    fd = OpenRegular(szPath, flags);
    if (fd < 0) return -1;
    struct stat named{};
    bool ok = lstat(szPath, &named) == 0 && fstat(fd, &opened) == 0;
    if (ok && S_ISLNK(named.st_mode)) {
        if (!LinkMayBeFollowed(szPath, named)) {
            close(fd);
            errno = EACCES;
            return -1;
        }
        ok = stat(szPath, &named) == 0;
    }
    // What the name shows now must be what was opened: no swap in between.
    if (!ok || !SameFile(named, opened)) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    if (pSt != nullptr) *pSt = opened;
    return fd;
}

int OpenTarget(const char *szPath, int flags) { return OpenTarget(szPath, flags, nullptr); }

int OpenInPlace(const char *szPath, int flags, const char *szSrc, int line)
{
    int fd = OpenTarget(szPath, flags | O_NOFOLLOW, nullptr);
    if (fd < 0 && errno != ENOENT) {
        const int err = errno;
        const char *what = err == ELOOP ? "a link" : err == EINVAL ? "no regular file" : err == EISDIR ? "a folder"
                                                                                         : nullptr;
        if (what != nullptr)
            syslog(LOG_ERR, "%s:%d [%s] is %s, not written in place. errno=%d/%m", szSrc, line, szPath, what, err);
        else
            syslog(LOG_ERR, "%s:%d open [%s] failed. errno=%d/%m", szSrc, line, szPath, err);
        errno = err;
    }
    return fd;
}

FileRewrite::~FileRewrite() { Abort(); }

uint32_t FileRewrite::Open(const char *szPath, bool fNoLink)
{
    FinishPublishes();
    missing_ = false;
    new_ = false;
    swept_ = false;
    if (!path_.Assign(szPath)) return ERR_OUT_OF_MEMORY;
    struct stat st{};
    src_.Reset(OpenTarget(szPath, fNoLink ? O_RDONLY | O_NOFOLLOW : O_RDONLY, &st));
    if (src_.get() < 0) {
        missing_ = errno == ENOENT;
        return ERR_OPEN_FAILED;
    }
    if (st.st_mode == 0) return ERR_STAT_FAILED;
    // What killed rewrites of this target left goes now, whether or not this
    // one ends in a change: a rerun that finds nothing to do clears them too.
    Buf dir;
    int dfd = DirOf(path_.view(), &dir) ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dfd >= 0) RemoveLeftovers(dfd, path_.view());
    swept_ = true;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    mode_ = st.st_mode;
    return 0;
}

bool IsRewriteTemp(std::string_view name)
{
    return name.size() > 1 + kSuffix && TempOf(name, name.substr(0, name.size() - 1 - kSuffix));
}

uint32_t FileRewrite::Begin() { return MakeTemp(); }

uint32_t FileRewrite::Start(const char *szPath, bool fNoLink)
{
    uint32_t e = Open(szPath, fNoLink);
    return e != 0 ? e : Begin();
}

uint32_t FileRewrite::Finish(const LineReader &in, bool writeOk, uint32_t readErr, bool changed)
{
    uint32_t e = in.OutOfMemory() ? ERR_OUT_OF_MEMORY
                 : !writeOk       ? ERR_WRITE_FAILED
                 : in.Failed()    ? readErr
                 : !changed       ? ERR_NOT_FOUND
                                  : 0;
    if (e != 0) {
        Abort();
        return e;
    }
    return Commit();
}

uint32_t FileRewrite::BeginNew(const char *szPath, mode_t mode)
{
    if (!path_.Assign(szPath)) return ERR_OUT_OF_MEMORY;
    FinishPublishes();
    new_ = true;
    swept_ = false;
    uid_ = geteuid();
    gid_ = getegid();
    mode_ = mode;
    return MakeTemp();
}

uint32_t FileRewrite::BeginReplace(const char *szPath, mode_t mode)
{
    uint32_t e = BeginNew(szPath, mode);
    new_ = false;
    return e;
}

uint32_t FileRewrite::BeginNew(const char *szPath, mode_t mode, gid_t gid)
{
    uint32_t e = BeginNew(szPath, mode);
    gid_ = gid;
    return e;
}

// The stream of a rewrite is this object's alone: no stdio locking on each
// line. Its buffer, exactly 64 KiB (most files in one write, a full disk found
// when sealing), stays on the heap between calls with the reader's 32 KiB.
static void Buffer(FILE *out, Buf *buf)
{
    __fsetlocking(out, FSETLOCKING_BYCALLER);
    if (buf->Reserve(kIoBuf - 1)) setvbuf(out, buf->data(), _IOFBF, kIoBuf);
}

uint32_t FileRewrite::MakeTemp()
{
    std::string_view path = path_.view();
    if (path.size() + 1 + kSuffix > kMaxPath) return ERR_OPEN_FAILED;
    std::string_view base = BaseName(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char sfx[kSuffix + 1] = {};
        RandomChars(sfx);
        CheckChars(base, sfx, sfx + kRandom);
        if (!tmp_.Assign(path) || !tmp_.Append(".") || !tmp_.Append(std::string_view(sfx, kSuffix)))
            return ERR_OUT_OF_MEMORY;
        int fd = open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return ERR_OPEN_FAILED;
        }
        // Locked while the rewrite runs, so that no other rewrite takes it for a leftover.
        // A file system without flock keeps its leftovers; nothing else changes.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            close(fd); // another rewrite is removing it as a leftover
            continue;
        }
        // Unlinked meanwhile by a rewrite that took it for a leftover before we locked it.
        struct stat st{};
        if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        tmpUid_ = st.st_uid;
        tmpGid_ = st.st_gid;
        out_ = fdopen(fd, "w");
        if (!out_) {
            unlink(tmp_.c_str());
            close(fd);
            return ERR_OPEN_FAILED;
        }
        Buffer(out_, &iobuf_);
        return 0;
    }
    return ERR_OPEN_FAILED;
}

uint32_t FileRewrite::Commit()
{
    // Owner before mode: changing the owner clears the set-id bits.
    int fd = fileno(out_);
    bool owner = uid_ == tmpUid_ && gid_ == tmpGid_;
    if (fflush(out_) != 0 || (!owner && fchown(fd, uid_, gid_) != 0) || fchmod(fd, mode_ & 07777) != 0 ||
        fsync(fd) != 0) {
        Abort();
        return ERR_WRITE_FAILED;
    }
    // Renamed while still open, so that its lock keeps it from being taken for
    // a leftover until then. The data is synced: closing cannot lose any.
    PendingPublish pending{tmp_.c_str(), {}};
    const int rc = new_ ? RenameNoReplaceAt(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RecordPublish, &pending)
                        : rename(tmp_.c_str(), path_.c_str());
    if (rc != 0) {
        uint32_t e = new_ && errno == EEXIST ? ERR_EXISTS : ERR_RENAME_FAILED;
        Abort();
        DropRecord(pending.record);
        return e;
    }
    fclose(out_);
    out_ = nullptr;
    src_.Reset();
    // The new name is on disk only once its folder is. The file is in place
    // for every reader already, so a failure here cannot be undone: ignored.
    Buf dir;
    int dfd = DirOf(path_.view(), &dir) ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dfd >= 0) {
        fsync(dfd);
        if (swept_)
            close(dfd);
        else
            RemoveLeftovers(dfd, path_.view());
    }
    DropRecord(pending.record); // the names are on disk
    return 0;
}

// A FAT file system (a boot partition) keeps no owner or mode of a file: it
// shows those of its mount, and refuses a change to them.
static bool OwnerAndModeSet(int fd, uid_t uid, gid_t gid, mode_t mode)
{
    if (fchown(fd, uid, gid) == 0 && fchmod(fd, mode) == 0) return true;
    struct statfs sfs;
    return errno == EPERM && fstatfs(fd, &sfs) == 0 && sfs.f_type == MSDOS_SUPER_MAGIC;
}

uint32_t FileRewrite::BeginFixed(const char *szPath, const char *szTmp, bool fPrivate)
{
    Abort();
    if (!path_.Assign(szPath) || !tmp_.Assign(szTmp)) return ERR_OUT_OF_MEMORY;
    struct stat st{};
    if (lstat(szTmp, &st) == 0) {
        if (S_ISDIR(st.st_mode) || unlink(szTmp) != 0) return ERR_OPEN_FAILED;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = fPrivate ? 0600 : 0644;
    if (stat(szPath, &st) == 0) {
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode & 07777 & ~mode_t(fPrivate ? 0027 : 0022);
    }
    int fd = open(szTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ERR_OPEN_FAILED;
    // Owner before mode: changing the owner clears the set-id bits.
    if (!OwnerAndModeSet(fd, uid, gid, mode) || (out_ = fdopen(fd, "w")) == nullptr) {
        unlink(szTmp);
        close(fd);
        return ERR_WRITE_FAILED;
    }
    Buffer(out_, &iobuf_);
    return 0;
}

uint32_t FileRewrite::Seal()
{
    int err = 0;
    if (fflush(out_) != 0 || fsync(fileno(out_)) != 0) err = errno ? errno : EIO;
    if (fclose(out_) != 0 && err == 0) err = errno ? errno : EIO;
    out_ = nullptr;
    sealed_ = true;
    return err == 0 ? 0 : err == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED;
}

uint32_t FileRewrite::RenameSealed()
{
    if (!sealed_ || rename(tmp_.c_str(), path_.c_str()) != 0) return ERR_RENAME_FAILED;
    sealed_ = false;
    return 0;
}

void FileRewrite::Abort()
{
    if (sealed_) {
        unlink(tmp_.c_str());
        sealed_ = false;
    }
    if (out_) {
        unlink(tmp_.c_str()); // still locked by us: the name is ours
        __fpurge(out_);
        fclose(out_);
        out_ = nullptr;
    }
}

InPlaceWrite::~InPlaceWrite()
{
    if (fd_ >= 0) {
        // Nothing reached the file.
        if (out_) fclose(out_);
        std::free(mem_);
        close(fd_);
        return;
    }
    if (out_) {
        CutBack();
        fclose(out_);
    }
}

uint32_t InPlaceWrite::Append(int fd, bool *pEndsWithNewline)
{
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ERR_STAT_FAILED;
    }
    start_ = st.st_size;
    if (pEndsWithNewline) {
        char last = '\n';
        if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) {
            close(fd);
            return ERR_READ_FAILED;
        }
        *pEndsWithNewline = last == '\n';
    }
    out_ = lseek(fd, 0, SEEK_END) >= 0 ? open_memstream(&mem_, &memLen_) : nullptr;
    if (!out_) {
        close(fd);
        return ERR_OPEN_FAILED;
    }
    fd_ = fd;
    return 0;
}

void InPlaceWrite::CutBack()
{
    __fpurge(out_);
    if (ftruncate(fileno(out_), start_) == 0) fsync(fileno(out_));
}

uint32_t InPlaceWrite::Finish()
{
    if (fd_ >= 0) {
        const bool gathered = fclose(out_) == 0;
        out_ = nullptr;
        size_t put = 0;
        while (gathered && put < memLen_) {
            const ssize_t n = write(fd_, mem_ + put, memLen_ - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            put += size_t(n);
        }
        const bool ok = gathered && put == memLen_ && fsync(fd_) == 0;
        if (!ok && ftruncate(fd_, start_) == 0) fsync(fd_);
        std::free(mem_);
        mem_ = nullptr;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        return ok && closed ? 0 : ERR_WRITE_FAILED;
    }
    if (fflush(out_) != 0 || fsync(fileno(out_)) != 0) {
        CutBack();
        fclose(out_);
        out_ = nullptr;
        return ERR_WRITE_FAILED;
    }
    FILE *out = out_;
    out_ = nullptr;
    return fclose(out) == 0 ? 0 : ERR_WRITE_FAILED;
}

uint32_t CreateNew(const char *szPath, mode_t mode, std::string_view data)
{
    FileRewrite rw;
    if (uint32_t e = rw.BeginNew(szPath, mode)) return e;
    if (!Put(rw.Out(), data)) return ERR_WRITE_FAILED;
    return rw.Commit();
}

uint32_t CreateWithLine(const char *szPath, const char *szLine)
{
    FileRewrite rw;
    if (uint32_t e = rw.BeginNew(szPath, 0644)) return e;
    if (szLine != nullptr && (!Put(rw.Out(), szLine) || !Put(rw.Out(), "\n"))) return ERR_WRITE_FAILED;
    uint32_t e = rw.Commit();
    return e == ERR_EXISTS ? ERR_OPEN_FAILED : e;
}

bool HashHasBadPair(const KLIBSZHASH *pHash, bool *pOom, bool fSection)
{
    if (!pHash) return false;
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    if (!keys) {
        *pOom = true;
        return true;
    }
    bool found = false;
    if (KLIBCSzHashEnumKey(pHash, &keys) < 0) {
        *pOom = true;
        found = true;
    }
    for (int i = 0; !found && i < keys->nItem; ++i) {
        const char *key = keys->items[i];
        const char *value = KLIBCSzHashGetValue(pHash, key);
        found = BadKey(key) || (value && (fSection ? BadSectionValue(value) : HasLineBreak(value)));
    }
    KLIBCSzListFree(keys);
    return found;
}

} // namespace kfile
