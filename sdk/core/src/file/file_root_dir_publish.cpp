#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "kestcore/move_aside.h"
#include "kestcore/random.h"
#include "kestcore/tmp_dir.h"

using kfile::RootDirTrusted;

namespace {

void PublishPause(long ns)
{
    const timespec ts{0, ns};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// The reason logged for what is moved away from the name.
void PublishNotRoots(char (&why)[64], const kfile::RootDirPublish &p, uid_t uid)
{
    if (p.szWhy != nullptr)
        snprintf(why, sizeof why, "%s", p.szWhy);
    else
        snprintf(why, sizeof why, "was not root's (uid %u)", unsigned(uid));
}

// Root's publishers of the folder, one at a time: each one's takeover
// swaps out or empties only what a user put at the name, never a folder
// another root process has just published (and may hold files in). In a
// folder of root's alone, so no user can hold it. Where it cannot be had
// at all (no /run) they go on without it.
class PublishLock {
public:
    bool Take(const char *szPath, long long deadline)
    {
        fd_ = open(szPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) fd_ = open(szPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0)
            return true;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || kfile::MonotonicNs() >= deadline) return false;
            PublishPause(1000 * 1000);
        }
        held_ = true;
        return true;
    }
    // The file held, which also keeps the takeover record; -1 when none is.
    int Held() const { return held_ ? fd_ : -1; }
    ~PublishLock()
    {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Whose a folder taken over was, and where its entries go: written in the
// held serial file before the folder becomes root's, so that a takeover
// killed half-way still hands them back to their owner (the folder then
// says root).
struct TakeOverRecord {
    dev_t dev = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string aside;
};

// The whole lines of the record file whose name is not szPath: the names
// that share a serial file share it, one line each. Garbage and a torn tail
// are dropped; a huge file is read no further than its first 64 KiB.
std::string RecordOthers(int fd, const char *szPath)
{
    std::string all(64 * 1024, '\0');
    ssize_t n = 0;
    for (size_t got = 0; got < all.size(); got += size_t(n)) {
        n = pread(fd, &all[got], all.size() - got, off_t(got));
        if (n <= 0) {
            all.resize(got);
            break;
        }
    }
    std::string kept;
    const std::string mine = std::string("takeover ") + szPath + " ";
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = all.substr(at, nl + 1 - at);
        if (line.rfind("takeover ", 0) == 0 && line.rfind(mine, 0) != 0 && line.find('\0') == std::string::npos)
            kept += line;
    }
    return kept;
}

// This name's line first (pass none to drop it), then the other names'.
bool RecordPut(int fd, const kfile::RootDirPublish &p, const TakeOverRecord *pr)
{
    if (fd < 0) return false;
    std::string text;
    if (pr != nullptr) {
        char line[512];
        const int n = snprintf(line, sizeof line, "takeover %s %llu %llu %u %u %o %s\n", p.szPath,
                               (unsigned long long)pr->dev, (unsigned long long)pr->ino, unsigned(pr->uid),
                               unsigned(pr->gid), unsigned(pr->mode & 07777), pr->aside.c_str());
        if (n <= 0 || size_t(n) >= sizeof line) return false;
        text.assign(line, size_t(n));
    }
    text += RecordOthers(fd, p.szPath);
    // The text ends the file: what an older, longer one left behind it goes.
    return pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) && ftruncate(fd, off_t(text.size())) == 0 &&
           fdatasync(fd) == 0;
}

bool RecordWrite(int fd, const kfile::RootDirPublish &p, const TakeOverRecord &r)
{
    return RecordPut(fd, p, &r);
}

// The record of a takeover of this name's folder dev/ino; false when the
// file holds none (or a torn or other one).
bool RecordRead(int fd, const kfile::RootDirPublish &p, const struct stat &found, TakeOverRecord *pr)
{
    if (fd < 0) return false;
    char buf[8192] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    const std::string all(buf, size_t(n));
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = all.substr(at, nl - at);
        if (line.size() >= 512) continue;
        char path[256] = {}, aside[256] = {};
        unsigned long long dev = 0, ino = 0;
        unsigned uid = 0, gid = 0, mode = 0;
        if (sscanf(line.c_str(), "takeover %255s %llu %llu %u %u %o %255s", path, &dev, &ino, &uid, &gid, &mode,
                   aside) != 7 ||
            strcmp(path, p.szPath) != 0)
            continue;
        // This name's line is the first: an older one further on is a torn rewrite's tail.
        if (dev != (unsigned long long)found.st_dev || ino != (unsigned long long)found.st_ino ||
            std::string(aside).rfind(std::string(p.szPath) + ".", 0) != 0)
            return false;
        *pr = TakeOverRecord{dev_t(dev), ino_t(ino), uid_t(uid), gid_t(gid), mode_t(mode & 07777), aside};
        return true;
    }
    return false;
}

// Whatever another user put at the name (a link, a file, a folder) is
// moved aside, so that root's folder can be renamed there.
bool MoveForeignAside(const kfile::RootDirPublish &p)
{
    struct stat st;
    if (lstat(p.szPath, &st) != 0 || RootDirTrusted(st)) return false;
    char why[64];
    PublishNotRoots(why, p, st.st_uid);
    return kfile::MoveAside(p.szPath, p.szSrc, why);
}

// What an exchange put at szPriv (the planted entry, now away from the
// name) is moved aside. Another root's folder there (one published by a
// process not serialised with us) goes straight back.
void SwappedOut(const kfile::RootDirPublish &p, const char *szPriv)
{
    struct stat st;
    if (lstat(szPriv, &st) != 0) return;  // its user took it away
    if (RootDirTrusted(st)) {
        renameat2(AT_FDCWD, szPriv, AT_FDCWD, p.szPath, RENAME_EXCHANGE);
        return;
    }
    char why[64];
    PublishNotRoots(why, p, st.st_uid);
    // Left where it is when this fails: our private folder's cleanup never
    // enters a folder that is not ours, nor follows a link.
    kfile::MoveAside(szPriv, p.szPath, p.szSrc, why);
}

// The folder "<name>.<hex>" the entries of a folder taken over go to,
// given to their owner before any goes in: a kill leaves them theirs. The
// recorded name is taken again where a killed takeover made it (root's
// 0700, or already the owner's); -1 when none can be had.
int AsideOpen(const kfile::RootDirPublish &p, const TakeOverRecord &r, std::string *pName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = attempt == 0 ? r.aside : std::string();
        if (name.empty()) {
            const std::string hex = kfile::RandomHex(8);
            if (hex.empty()) return -1;
            name = std::string(p.szPath) + "." + hex;
        }
        const bool made = mkdir(name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) return -1;
        const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // Made here or by the killed takeover; in the sticky /tmp nobody
        // else can have put anything else at a name of root's.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
            ((st.st_uid == 0 && (st.st_mode & 07777) == 0700) || (!made && st.st_uid == r.uid && r.uid != 0))) {
            if ((st.st_uid == r.uid && st.st_gid == r.gid) || fchown(fd, r.uid, r.gid) == 0) {
                if ((st.st_mode & 07777) != r.mode) fchmod(fd, r.mode);
                *pName = name;
                return fd;
            }
        }
        if (fd >= 0) close(fd);
    }
    return -1;
}

void Logged(const kfile::RootDirPublish &p, const TakeOverRecord &r, const std::string &asideName)
{
    char why[64];
    PublishNotRoots(why, p, r.uid);
    syslog(LOG_ERR, "%s:%d %s %s, moved aside to %s", p.szSrc, __LINE__, p.szPath, why, asideName.c_str());
}

// Every entry of the folder dfd (taken over: root's 0700, so nobody else
// adds one any more) renamed, never followed, into the aside folder, its
// owner's from the start: what its user put there stays theirs, under a new
// name (with keepEmpty, an empty folder too). False when one stays.
bool EmptyAside(const kfile::RootDirPublish &p, int dfd, const TakeOverRecord &r)
{
    int aside = -1;
    std::string asideName;
    TakeOverRecord fresh = r;
    bool stuck = false;
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<std::string> names;
        const int dup = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
        DIR *d = dup >= 0 ? fdopendir(dup) : nullptr;
        if (d == nullptr) {
            if (dup >= 0) close(dup);
            break;
        }
        rewinddir(d);
        while (const struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
        if (names.empty() && (pass > 0 || !p.keepEmpty)) break;
        if (aside >= 0 && stuck) {
            // The recorded aside folder, its owner's since a killed takeover,
            // may hold what refuses an entry its name: the rest go to a fresh one.
            close(aside);
            aside = -1;
            Logged(p, r, asideName);
            fresh.aside.clear();
        }
        if (aside < 0) aside = AsideOpen(p, fresh, &asideName);
        if (aside < 0) return false;
        stuck = false;
        for (const std::string &n : names)
            if (renameat(dfd, n.c_str(), aside, n.c_str()) != 0 && errno != ENOENT) stuck = true;
    }
    bool empty = false;
    const int dup = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (DIR *d = dup >= 0 ? fdopendir(dup) : nullptr) {
        rewinddir(d);
        empty = true;
        while (const struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
        closedir(d);
    } else if (dup >= 0) {
        close(dup);
    }
    if (aside >= 0) {
        close(aside);
        Logged(p, r, asideName);
    }
    return empty;
}

// The folder szPath lives in, as stat sees it.
bool ParentStat(const char *szPath, struct stat &st)
{
    std::string parent(szPath);
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    return stat(parent.c_str(), &st) == 0;
}

// The kernel cannot exchange two names (before Linux 3.15): a folder
// another user put at the name is taken over where it stands, so that the
// name is never free for a moment. Its owner, mode and the aside folder's
// name recorded first (in the held serial file), then made root's 0700
// through the descriptor (in the sticky /tmp its user can then neither
// rename it nor add to it; the mode first, so that a kill never leaves it
// root's and open to others), emptied aside, then replaced by root's whole folder: a
// rename replaces an empty folder in one step. A user holding a file of it
// holds a file that is no longer at the name. A root 0700 folder at the
// name is a takeover killed half-way: its record says whose it was (none:
// root's, as it stands). 1 done, 0 to look again, -1 refused.
int TakeOver(const kfile::RootDirPublish &p, int dfd, const struct stat &found, const char *szPriv, int recordFd)
{
    struct stat parent;
    // A mount point cannot be replaced: left as it is.
    if (!ParentStat(p.szPath, parent) || parent.st_dev != found.st_dev) return -1;
    const bool ours = found.st_uid == 0 && (found.st_mode & 07777) == kfile::kRootDirTakeOverMode;
    TakeOverRecord r{found.st_dev, found.st_ino, found.st_uid, found.st_gid, mode_t(found.st_mode & 07777), {}};
    // Killed after the mode (still its user's) or the owner: as recorded.
    TakeOverRecord was;
    if (RecordRead(recordFd, p, found, &was) && (ours || was.uid == found.st_uid)) r = was;
    if (!ours) {
        if (r.aside.empty()) {
            const std::string hex = kfile::RandomHex(8);
            if (!hex.empty()) r.aside = std::string(p.szPath) + "." + hex;
            // Unrecorded (no serial file) it goes on: a kill then leaves the
            // entries to root, as the folder says.
            RecordWrite(recordFd, p, r);
        }
        if (fchmod(dfd, kfile::kRootDirTakeOverMode) != 0 || fchown(dfd, 0, 0) != 0) return -1;
        struct stat now;
        // Its user changed the mode in between: closed again, now root's.
        if (fstat(dfd, &now) != 0 ||
            ((now.st_mode & 07777) != kfile::kRootDirTakeOverMode && fchmod(dfd, kfile::kRootDirTakeOverMode) != 0))
            return -1;
    }
    struct stat now;
    if (lstat(p.szPath, &now) != 0 || now.st_dev != found.st_dev || now.st_ino != found.st_ino) {
        // Its user renamed it away first: theirs again.
        if (!ours && fchown(dfd, r.uid, r.gid) == 0) fchmod(dfd, r.mode);
        return 0;
    }
    if (!EmptyAside(p, dfd, r)) return -1;
    if (rename(szPriv, p.szPath) == 0) {
        // Done: a record left would match nothing, but a reused inode.
        // Other names' records stay.
        RecordPut(recordFd, p, nullptr);
        return 1;
    }
    return errno == EEXIST || errno == ENOTEMPTY || errno == ENOENT ? 0 : -1;
}

} // namespace

namespace kfile {

// Root's folder, made whole in a private folder and put at the name
// without the name ever being free: a plain rename where nothing or an
// empty folder stands, else an exchange with whatever a user put there
// (which then goes aside), or, where the kernel cannot exchange, a
// takeover of a user's folder in place. A link or file planted there can
// only be moved aside before the rename; that is retried until the
// deadline, as often as a user plants anew.
bool RootDirPublishWithin(const RootDirPublish &p, long long deadline)
{
    PublishLock serial;
    if (!serial.Take(p.szSerial, deadline)) return false;
    struct stat st;
    // Published by the root process we waited for.
    if (lstat(p.szPath, &st) == 0 && RootDirTrusted(st)) return true;
    PrivateTmpDir dir;
    if (dir.Make(p.szPrivPrefix) != 0) return false;
    const char *priv = dir.Path().c_str();
    const int pfd = open(priv, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pfd < 0) return false;
    bool ok = p.pfnFill == nullptr || p.pfnFill(pfd, p.ctx);
    ok = ok && fchmod(pfd, 0755) == 0;
    close(pfd);
    if (!ok) return false;
    for (;;) {
        // An empty folder is replaced by the rename, unless it is to be kept:
        // then only where nothing stands (one planted in between is lost,
        // empty).
        const bool free = !p.keepEmpty || (lstat(p.szPath, &st) != 0 && errno == ENOENT);
        if (free && rename(priv, p.szPath) == 0) return true;
        if (free && errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) return false;
        const int fd = open(p.szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openErr = errno;
        const bool found = fd >= 0 && fstat(fd, &st) == 0;
        if (found && RootDirTrusted(st)) {
            close(fd);
            return true;  // another root process's, made meanwhile
        }
        int rc = 0;
        if (renameat2(AT_FDCWD, priv, AT_FDCWD, p.szPath, RENAME_EXCHANGE) == 0) {
            SwappedOut(p, priv);
            rc = 1;
        } else if (errno != ENOSYS && errno != EINVAL && errno != ENOENT) {
            rc = -1;
        } else if (errno == ENOENT) {
            rc = 0;
        } else if (found) {
            rc = TakeOver(p, fd, st, priv, serial.Held());
        } else if (openErr != ENOENT) {
            struct stat left;
            if (!MoveForeignAside(p) && lstat(p.szPath, &left) == 0 && !RootDirTrusted(left)) rc = -1;
        }
        if (fd >= 0) close(fd);
        if (rc != 0) return rc > 0;
        if (kfile::MonotonicNs() >= deadline) return false;
    }
}

} // namespace kfile
