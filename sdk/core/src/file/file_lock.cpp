#include "kest/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_lock_table.h"
#include "kest/err.h"

using namespace klib_lock;

namespace {

constexpr long kRetryNs = 50L * 1000 * 1000;

long long NowNs()
{
    // The named-lock waits are real waits between processes, so they run on
    // the real monotonic clock, not on the platform's (simulated) one.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SleepNs(long long ns)
{
    timespec ts{};
    ts.tv_sec = time_t(ns / 1000000000LL);
    ts.tv_nsec = long(ns % 1000000000LL);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// Opens and locks the file of a row not yet held; the file is opened in the
// trusted folder, without following links, and never truncated. O_CLOEXEC keeps the hold from leaking
// into programs this process starts. *pDenied: the file may not be opened.
FILE *TakeFile(const KLIBFILELOCK &row, int op, bool *pDenied)
{
    const mode_t mode = RootOnly(row.bit) && geteuid() == 0 ? kRootOnlyMode : kOpenMode;
    const int dfd = OpenTrustedDir();
    if (dfd < 0) {
        return nullptr;
    }
    const char *slash = strrchr(row.szPath, '/');
    int fd = openat(dfd, slash != nullptr ? slash + 1 : row.szPath,
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    const int err = errno;
    close(dfd);
    errno = err;
    if (fd < 0) {
        *pDenied = errno == EACCES;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        flock(fd, (op & (kOpShared | kOpExclusive)) | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    return fp;
}

// The row's file locked: through the stream kept from this process's last
// release when it may still be used, else opened anew.
FILE *TakeRow(size_t i, int op, bool *pDenied)
{
    KeptFile &k = gKept[i];
    if (k.fp != nullptr) {
        if (k.pid == getpid() && k.gen == gDirGeneration) {
            if (flock(fileno(k.fp), (op & (kOpShared | kOpExclusive)) | LOCK_NB) != 0) {
                return nullptr;
            }
            FILE *fp = k.fp;
            k.fp = nullptr;
            return fp;
        }
        fclose(k.fp);
        k.fp = nullptr;
    }
    FILE *fp = TakeFile(gLockTable[i], op, pDenied);
    if (fp != nullptr) {
        k.pid = getpid();
        k.gen = gDirGeneration;
    }
    return fp;
}

// Another user asking for a root-only lock shared, whose file it may not
// open, reads without it: that lock's writers replace their files whole.
bool ReadsWithout(const KLIBFILELOCK &row, int op, bool denied)
{
    return denied && geteuid() != 0 && RootOnly(row.bit) && (op & kOpExclusive) == 0;
}

// One pass over the table in its fixed order. On failure every row touched
// by this pass is given back, so nothing stays taken while the caller waits.
bool Attempt(unsigned int want, int op, bool *pRefused)
{
    unsigned int touched = 0;
    bool ok = true;
    for (KLIBFILELOCK *row = gLockTable; row->bit != 0; ++row) {
        if ((want & row->bit) == 0) {
            continue;
        }
        if (row->count > 0) {
            // A shared hold cannot become exclusive without letting go; an
            // exclusive hold already covers a nested shared request.
            if ((row->mode & kOpShared) != 0 && (op & kOpExclusive) != 0) {
                *pRefused = true;
                ok = false;
                break;
            }
            row->count++;
            touched |= row->bit;
            continue;
        }
        bool denied = false;
        FILE *fp = TakeRow(size_t(row - gLockTable), op, &denied);
        if (fp == nullptr && !ReadsWithout(*row, op, denied)) {
            ok = false;
            break;
        }
        row->fp = fp;
        row->count = 1;
        row->mode = op;
        touched |= row->bit;
    }
    if (!ok && touched != 0) {
        KLIBCFileUnlock(touched);
    }
    return ok;
}

} // namespace

int KLIBCFileLock(unsigned int flags, int timeout)
{
    if (CheckDirWithin(timeout) != 0) {
        return -1;
    }
    if (timeout < -1) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    const unsigned int want = flags & ~0xFu;
    const int op = int(flags & 0xFu);
    if (want == 0) {
        return 0;
    }
    // A release or a missing shared/exclusive choice would "take" nothing.
    const int kind = op & (kOpShared | kOpExclusive);
    if (!KLIB_ARG_OK(0 == (op & kOpUnlock) && (kOpShared == kind || kOpExclusive == kind))) {
        return -1;
    }

    const long long deadline = NowNs() + (long long)timeout * 1000000000LL;
    for (;;) {
        bool refused = false;
        if (Attempt(want, op, &refused)) {
            return 0;
        }
        if (refused || timeout == 0) {
            break;
        }
        long long pause = kRetryNs;
        if (timeout > 0) {
            long long left = deadline - NowNs();
            if (left <= 0) {
                break;
            }
            if (left < pause) {
                pause = left;
            }
        }
        SleepNs(pause);
        // The folder may have been removed meanwhile (and a link planted in
        // its place): root's goes in again before the next try.
        if (CheckDirWithin(timeout) != 0) {
            return -1;
        }
    }
    KLIB_ERR(ERR_LOCK_FAILED);
    return -1;
}
