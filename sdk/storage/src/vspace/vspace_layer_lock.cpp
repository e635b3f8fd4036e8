/*
 * Takes the lock that guards the layer status file, shared for readers and exclusive for writers.
 * The lock belongs to the open file handed to the caller, who gives it back with
 * KESTVirtualSpaceLayerUnlock.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/vspace.h"
#include "vspace_internal.h"

namespace {

// 201 tries have 200 pauses of 50 ms between them, which makes 10 s.
constexpr int kLockTries = 201;           // about 10 s in all
constexpr unsigned long kLockPauseUs = 50000;

// Made or found, never emptied; refused at once unless a regular file of
// root. Another user's entry is moved aside for a fresh file.
FILE *LockFileOpen()
{
    kvspace::ForeignMoveAside(KLIB_SRC, VSPACE_LAYER_LOCK_FILE);
    int fd = open(VSPACE_LAYER_LOCK_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Tests the opened descriptor, not the path, so the entry cannot be swapped in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        close(fd);
        // Set after close, which may change errno; the caller logs it.
        errno = EACCES;
        return nullptr;
    }
    // Unlike fopen, fdopen with "w" does not truncate.
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr)
        close(fd);
    return fp;
}

}  // namespace

int KESTVirtualSpaceLayerLock(uint32_t mode, FILE **ppLock)
{
    if (ppLock == nullptr || (mode != VSPACE_LAYER_LOCK_SHARED && mode != VSPACE_LAYER_LOCK_EXCLUSIVE)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *fp = LockFileOpen();
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to fopen %s, errno=%m", KLIB_SRC, __LINE__, VSPACE_LAYER_LOCK_FILE);
        return -1;
    }
    const int op = mode == VSPACE_LAYER_LOCK_SHARED ? LOCK_SH : LOCK_EX;
    for (int attempt = 1;; ++attempt) {
        // Non-blocking, so that the wait stays bounded by the number of tries.
        if (flock(fileno(fp), op | LOCK_NB) == 0) {
            *ppLock = fp;
            return 0;
        }
        syslog(LOG_ERR, "%s:%d failed to lock %s, errno=%m", KLIB_SRC, __LINE__, VSPACE_LAYER_LOCK_FILE);
        if (attempt >= kLockTries)
            break;
        KPlatUSleep(kLockPauseUs);
    }
    fclose(fp);
    return -1;
}
