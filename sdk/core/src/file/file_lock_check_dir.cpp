#include "kest/file_lock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "file_lock_table.h"
#include "kest/err.h"
#include "kestcore/file_state.h"
#include "kestcore/move_aside.h"
#include "kestcore/random.h"
#include "kestcore/tmp_dir.h"

using klib_lock::gLockTable;
using klib_lock::kLockDir;
using klib_lock::kTakeOverMode;
using klib_lock::LockDirTrusted;

namespace {

long long MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void PauseBriefly(long ns)
{
    const timespec ts{0, ns};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// The reason logged for what is moved away from the name.
void NotRoots(char (&why)[64], uid_t uid)
{
    snprintf(why, sizeof why, "was not root's (uid %u)", unsigned(uid));
}

// Whatever another user put at /tmp/lock first (a folder in which they could
// hold every lock, a link, a file) is moved aside, so that root can make a
// fresh folder.
bool MoveLockDirAside()
{
    struct stat st;
    if (geteuid() != 0 || lstat(kLockDir, &st) != 0 || LockDirTrusted(st)) return false;
    char why[64];
    NotRoots(why, st.st_uid);
    return kfile::MoveAside(kLockDir, KLIB_SRC, why);
}

const char *BaseName(const char *szPath)
{
    const char *slash = strrchr(szPath, '/');
    return slash != nullptr ? slash + 1 : szPath;
}

// Never truncates and never follows a link: the file may be locked by others.
// A root-only lock's file is made root's 0600, and one found wider (an older
// build's) is tightened in place: replacing it would let a holder of the old
// file and a taker of the new one both think they hold the lock.
bool MakeFile(int dfd, const char *szName, unsigned bit, bool present)
{
    const bool rootOnly = geteuid() == 0 && klib_lock::RootOnly(bit);
    if (present && !rootOnly) {
        return true;
    }
    int fd = openat(dfd, szName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    rootOnly ? klib_lock::kRootOnlyMode : klib_lock::kOpenMode);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && rootOnly) {
        if (st.st_uid != 0 || st.st_gid != 0) {
            ok = fchown(fd, 0, 0) == 0;
        }
        if (ok && (st.st_mode & 07777) != klib_lock::kRootOnlyMode) {
            ok = fchmod(fd, klib_lock::kRootOnlyMode) == 0;
        }
    }
    close(fd);
    return ok;
}

// Root's publishers of the folder, one at a time: each one's takeover
// swaps out or empties only what a user put at the name, never a folder
// another root process has just published (and may hold files in). In a
// folder of root's alone, so no user can hold it. Where it cannot be had
// at all (no /run) they go on without it.
class PublishLock {
public:
    bool Take(long long deadline)
    {
        static const char kPath[] = "/run/kest-lockdir.lock";
        fd_ = open(kPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) fd_ = open(kPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0)
            return true;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || MonotonicNs() >= deadline) return false;
            PauseBriefly(1000 * 1000);
        }
        return true;
    }
    ~PublishLock()
    {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

// What an exchange put at szPriv (the planted entry, now away from the
// name) is moved aside. Another root's folder there (one published by a
// process not serialised with us) goes straight back.
void SwappedOut(const char *szPriv)
{
    struct stat st;
    if (lstat(szPriv, &st) != 0) return;  // its user took it away
    if (LockDirTrusted(st)) {
        renameat2(AT_FDCWD, szPriv, AT_FDCWD, kLockDir, RENAME_EXCHANGE);
        return;
    }
    char why[64];
    NotRoots(why, st.st_uid);
    // Left where it is when this fails: our private folder's cleanup never
    // enters a folder that is not ours, nor follows a link.
    kfile::MoveAside(szPriv, kLockDir, KLIB_SRC, why);
}

// Every entry of the folder dfd (taken over: root's 0700, so nobody else
// adds one any more) renamed, never followed, into a fresh folder
// /tmp/lock.<hex>, which then gets the owner and mode the folder had: what
// its user put there stays theirs, under a new name. False when one stays.
bool EmptyAside(int dfd, const struct stat &found)
{
    int aside = -1;
    std::string asideName;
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
        if (names.empty()) break;
        for (int attempt = 0; aside < 0 && attempt < 16; ++attempt) {
            const std::string r = kfile::RandomHex(8);
            if (r.empty()) break;
            asideName = std::string(kLockDir) + "." + r;
            if (mkdir(asideName.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                break;
            }
            // Root's in the sticky /tmp: nobody else can put anything else
            // at that name now.
            aside = open(asideName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (aside < 0) return false;
        for (const std::string &n : names) renameat(dfd, n.c_str(), aside, n.c_str());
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
        if (fchown(aside, found.st_uid, found.st_gid) == 0) fchmod(aside, found.st_mode & 07777);
        close(aside);
        char why[64];
        NotRoots(why, found.st_uid);
        syslog(LOG_ERR, "%s:%d %s %s, moved aside to %s", KLIB_SRC, __LINE__, kLockDir, why, asideName.c_str());
    }
    return empty;
}

// The kernel cannot exchange two names (before Linux 3.15): a folder
// another user put at the name is taken over where it stands, so that the
// name is never free for a moment. Made root's 0700 through the descriptor
// (in the sticky /tmp its user can then neither rename it nor add to it),
// emptied aside, then replaced by root's whole folder: a rename replaces
// an empty folder in one step. A user holding a lock file of it holds a
// file that is no longer at the name. 1 done, 0 to look again, -1 refused.
int TakeOver(int dfd, const struct stat &found, const char *szPriv)
{
    struct stat tmp;
    // A mount point cannot be replaced: left as it is.
    if (stat("/tmp", &tmp) != 0 || tmp.st_dev != found.st_dev) return -1;
    const bool ours = found.st_uid == 0 && (found.st_mode & 07777) == kTakeOverMode;
    if (!ours && (fchown(dfd, 0, 0) != 0 || fchmod(dfd, kTakeOverMode) != 0)) return -1;
    struct stat now;
    if (lstat(kLockDir, &now) != 0 || now.st_dev != found.st_dev || now.st_ino != found.st_ino) {
        // Its user renamed it away first: theirs again.
        if (!ours && fchown(dfd, found.st_uid, found.st_gid) == 0) fchmod(dfd, found.st_mode & 07777);
        return 0;
    }
    if (!EmptyAside(dfd, found)) return -1;
    if (rename(szPriv, kLockDir) == 0) return 1;
    return errno == EEXIST || errno == ENOTEMPTY || errno == ENOENT ? 0 : -1;
}

// Root's folder, made whole (every lock file in it) in a private folder and
// put at /tmp/lock without the name ever being free: a plain rename where
// nothing or an empty folder stands, else an exchange with whatever a user
// put there (which then goes aside), or, where the kernel cannot exchange,
// a takeover of a user's folder in place. A link or file planted there can
// only be moved aside before the rename; that is retried until the
// deadline, as often as a user plants anew.
bool PublishDir(long long deadline)
{
    PublishLock serial;
    if (!serial.Take(deadline)) return false;
    struct stat st;
    // Published by the root process we waited for.
    if (lstat(kLockDir, &st) == 0 && LockDirTrusted(st)) return true;
    kfile::PrivateTmpDir dir;
    if (dir.Make("/tmp/kest-lockdir") != 0) return false;
    const char *priv = dir.Path().c_str();
    const int pfd = open(priv, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pfd < 0) return false;
    bool ok = true;
    for (const KLIBFILELOCK *row = gLockTable; ok && row->bit != 0; ++row)
        ok = MakeFile(pfd, BaseName(row->szPath), row->bit, false);
    ok = ok && fchmod(pfd, 0755) == 0;
    close(pfd);
    if (!ok) return false;
    for (;;) {
        if (rename(priv, kLockDir) == 0) return true;
        if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) return false;
        const int fd = open(kLockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openErr = errno;
        const bool found = fd >= 0 && fstat(fd, &st) == 0;
        if (found && LockDirTrusted(st)) {
            close(fd);
            return true;  // another root process's, made meanwhile
        }
        int rc = 0;
        if (renameat2(AT_FDCWD, priv, AT_FDCWD, kLockDir, RENAME_EXCHANGE) == 0) {
            SwappedOut(priv);
            rc = 1;
        } else if (errno != ENOSYS && errno != EINVAL && errno != ENOENT) {
            rc = -1;
        } else if (errno == ENOENT) {
            rc = 0;
        } else if (found) {
            rc = TakeOver(fd, st, priv);
        } else if (openErr != ENOENT) {
            struct stat left;
            if (!MoveLockDirAside() && lstat(kLockDir, &left) == 0 && !LockDirTrusted(left)) rc = -1;
        }
        if (fd >= 0) close(fd);
        if (rc != 0) return rc > 0;
        if (MonotonicNs() >= deadline) return false;
    }
}

// The lock directory, opened without following a link; -1 when it cannot be
// trusted or made (by root: by the deadline).
int OpenDir(long long deadline)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Root's folder, once put in place, can only be gone again by root's own
    // hand (a cleanup of /tmp): root looks again until the deadline.
    for (int round = 0; round < 3 || (geteuid() == 0 && MonotonicNs() < deadline); ++round) {
        int dfd = open(kLockDir, flags);
        struct stat st;
        if (geteuid() == 0) {
            // Missing, or whatever a user put there: root's own goes in.
            if (dfd >= 0 && fstat(dfd, &st) == 0 && LockDirTrusted(st)) return dfd;
            if (dfd >= 0) close(dfd);
            if ((dfd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) || !PublishDir(deadline)) return -1;
            continue;
        }
        if (dfd < 0 && errno == ENOENT) {
            // Another process may make it at the same moment: EEXIST is fine.
            if (mkdir(kLockDir, 0700) == 0) {
                dfd = open(kLockDir, flags);
                if (dfd >= 0 && fchmod(dfd, 0755) != 0) {
                    close(dfd);
                    return -1;
                }
            } else if (errno == EEXIST) {
                dfd = open(kLockDir, flags);
            }
        }
        if (dfd >= 0 && fstat(dfd, &st) == 0 && LockDirTrusted(st)) return dfd;
        if (dfd >= 0) close(dfd);
        if (!MoveLockDirAside()) return -1;
    }
    return -1;
}

// Rows whose file is a regular file already, from one listing of the directory
// read straight into a stack buffer (cheaper than a stat per lock, or a DIR
// stream's heap buffer, on every call).
unsigned int PresentRows(int dfd)
{
    unsigned int present = 0;
    alignas(8) char buf[4096];
    for (;;) {
        ssize_t n = getdents64(dfd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + off);
            if (e->d_reclen == 0) {
                return present;
            }
            off += e->d_reclen;
            for (const KLIBFILELOCK *row = gLockTable; row->bit != 0; ++row) {
                if (strcmp(e->d_name, BaseName(row->szPath)) != 0) {
                    continue;
                }
                bool regular = e->d_type == DT_REG;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st;
                    regular = fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(st.st_mode);
                }
                if (regular) {
                    present |= row->bit;
                }
                break;
            }
        }
    }
    return present;
}

// The directory as last found holding every lock file, unchanged since: an
// entry removed, renamed or replaced stamps the directory anew, so while it
// shows the same stamps every file is still there. Reading the whole listing
// on every lock took most of a lookup's time.
struct SeenDir {
    bool valid = false;
    struct stat st = {};
};
SeenDir gSeen;


} // namespace

namespace klib_lock {

int CheckDirWithin(int timeout)
{
    struct stat st;
    if (gSeen.valid && lstat(kLockDir, &st) == 0 && LockDirTrusted(st) && kfile::SameState(st, gSeen.st)) return 0;
    gSeen.valid = false;
    // What was opened under an earlier look may have been replaced since.
    ++klib_lock::gDirGeneration;
    klib_lock::CloseKept();
    struct timespec start = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    // A user planting at the name as fast as root frees it can make root
    // try again, for as long as the caller would wait for the lock itself,
    // and at least a couple of seconds.
    const long long kLeastNs = 2LL * 1000 * 1000 * 1000;
    const long long waitNs = timeout == -1 ? -1 : timeout * 1000000000LL > kLeastNs ? timeout * 1000000000LL : kLeastNs;
    int dfd = OpenDir(waitNs < 0 ? LLONG_MAX : MonotonicNs() + waitNs);
    if (dfd < 0) {
        KLIB_ERR(ERR_LOCK_DIR);
        return -1;
    }
    // Rows this process holds keep their stream: it still holds that file.
    const unsigned int present = PresentRows(dfd);
    unsigned int all = 0;
    for (const KLIBFILELOCK *row = gLockTable; row->bit != 0; ++row) {
        all |= row->bit;
        if (!MakeFile(dfd, BaseName(row->szPath), row->bit, (present & row->bit) != 0)) {
            close(dfd);
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    if (present == all && fstat(dfd, &st) == 0 && kfile::Settled(st.st_ctim, start)) {
        gSeen.st = st;
        gSeen.valid = true;
    }
    close(dfd);
    return 0;
}

} // namespace klib_lock

int KLIBCFileLockCheckDir(void)
{
    return klib_lock::CheckDirWithin(0);
}
