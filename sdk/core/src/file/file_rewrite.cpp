#include "kestcore/file_rewrite.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/random.h>

#include "kest/err.h"
#include "kest/szlist.h"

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
    if (state == 0 && getrandom(&state, sizeof state, GRND_NONBLOCK) != ssize_t(sizeof state))
        state = reinterpret_cast<uintptr_t>(&state) ^ (uint64_t(getpid()) << 32);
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

// Removes temporary files of this target that killed rewrites left behind:
// names of our shape and check, regular, single link, and not locked by a
// rewrite still running.
void RemoveLeftovers(std::string_view path)
{
    std::string_view base = BaseName(path);
    Buf dir;
    if (!dir.Assign(base.size() == path.size() ? std::string_view(".")
                                                 : path.substr(0, path.size() - base.size())))
        return;
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.size() != base.size() + 1 + kSuffix || name.substr(0, base.size()) != base ||
            name[base.size()] != '.')
            continue;
        const char *sfx = e->d_name + base.size() + 1;
        bool shape = true;
        for (size_t i = 0; i < kSuffix; ++i) shape = shape && IsAlnum(sfx[i]);
        char check[kSuffix - kRandom];
        if (!shape) continue;
        CheckChars(base, sfx, check);
        if (std::memcmp(check, sfx + kRandom, sizeof check) != 0) continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;

        Fd fd(openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{}, now{};
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // a rewrite still runs
        if (fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
            unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

} // namespace

FileRewrite::~FileRewrite() { Abort(); }

uint32_t FileRewrite::Open(const char *szPath)
{
    missing_ = false;
    if (!path_.Assign(szPath)) return ERR_OUT_OF_MEMORY;
    src_.Reset(OpenRead(szPath));
    if (src_.get() < 0) {
        missing_ = errno == ENOENT;
        return ERR_OPEN_FAILED;
    }
    struct stat st{};
    if (fstat(src_.get(), &st) != 0) return ERR_STAT_FAILED;
    if (S_ISDIR(st.st_mode)) return ERR_OPEN_FAILED;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    mode_ = st.st_mode;
    return 0;
}

uint32_t FileRewrite::Begin() { return MakeTemp(); }

uint32_t FileRewrite::Start(const char *szPath)
{
    uint32_t e = Open(szPath);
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
    uid_ = geteuid();
    gid_ = getegid();
    mode_ = mode;
    return MakeTemp();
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
        if (iobuf_.Reserve(kIoBuf)) setvbuf(out_, iobuf_.data(), _IOFBF, kIoBuf);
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
    if (rename(tmp_.c_str(), path_.c_str()) != 0) {
        Abort();
        return ERR_RENAME_FAILED;
    }
    fclose(out_);
    out_ = nullptr;
    src_.Reset();
    RemoveLeftovers(path_.view());
    return 0;
}

void FileRewrite::Abort()
{
    if (out_) {
        unlink(tmp_.c_str()); // still locked by us: the name is ours
        __fpurge(out_);
        fclose(out_);
        out_ = nullptr;
    }
}

InPlaceWrite::~InPlaceWrite()
{
    if (out_) {
        CutBack();
        fclose(out_);
    }
}

uint32_t InPlaceWrite::Create(const char *szPath)
{
    int fd = open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return ERR_OPEN_FAILED;
    start_ = 0;
    out_ = fdopen(fd, "w");
    if (!out_) {
        close(fd);
        return ERR_OPEN_FAILED;
    }
    return 0;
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
    out_ = lseek(fd, 0, SEEK_END) >= 0 ? fdopen(fd, "a") : nullptr;
    if (!out_) {
        close(fd);
        return ERR_OPEN_FAILED;
    }
    return 0;
}

void InPlaceWrite::CutBack()
{
    __fpurge(out_);
    if (ftruncate(fileno(out_), start_) == 0) fsync(fileno(out_));
}

uint32_t InPlaceWrite::Finish()
{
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

uint32_t CreateWithLine(const char *szPath, const char *szLine)
{
    InPlaceWrite w;
    if (uint32_t e = w.Create(szPath)) return e;
    if (szLine != nullptr && (!Put(w.Out(), szLine) || !Put(w.Out(), "\n"))) return ERR_WRITE_FAILED;
    return w.Finish();
}

bool HashHasLineBreak(const KLIBSZHASH *pHash, bool *pOom)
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
        found = HasLineBreak(key) || (value && HasLineBreak(value));
    }
    KLIBCSzListFree(keys);
    return found;
}

} // namespace kfile
