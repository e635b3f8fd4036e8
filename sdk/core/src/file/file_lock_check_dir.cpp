#include "kest/file_lock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_lock_table.h"
#include "kest/err.h"
#include "kestcore/file_state.h"
#include "kestcore/move_aside.h"

using klib_lock::gLockTable;
using klib_lock::kLockDir;
using klib_lock::LockDirTrusted;

namespace {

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

// Every lock file, made in root's folder before it is put in place.
bool FillDir(int dfd, void *)
{
    bool ok = true;
    for (const KLIBFILELOCK *row = gLockTable; ok && row->bit != 0; ++row)
        ok = MakeFile(dfd, BaseName(row->szPath), row->bit, false);
    return ok;
}

// Root's folder, made whole (every lock file in it) and put at /tmp/lock
// without the name ever being free.
bool PublishDir(long long deadline)
{
    const kfile::RootDirPublish p{kLockDir, "/tmp/kest-lockdir", "/run/kest-lockdir.lock", KLIB_SRC,
                                     nullptr,  false,      FillDir,        nullptr};
    return kfile::RootDirPublishWithin(p, deadline);
}

// The lock directory, opened without following a link; -1 when it cannot be
// trusted or made (by root: by the deadline).
int OpenDir(long long deadline)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Root's folder, once put in place, can only be gone again by root's own
    // hand (a cleanup of /tmp): root looks again until the deadline.
    for (int round = 0; round < 3 || (geteuid() == 0 && kfile::MonotonicNs() < deadline); ++round) {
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
    int dfd = OpenDir(waitNs < 0 ? LLONG_MAX : kfile::MonotonicNs() + waitNs);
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
