#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kestcore/move_aside.h"
#include "kestcore/sem_set.h"
#include "space_internal.h"

namespace {

long long MonoNs()
{
    // Waits between processes are real waits, not the platform's clock.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool LockFolderAccept()
{
    if (KESTSpaceTmpFolderCreate() != 0)
        return false;
    return kfile::RootDirMake(SPACE_LOCK_FOLDER, KLIB_SRC);
}

// Made or found, never truncated; anything but a regular file (a link, a
// FIFO) is refused.
bool KeyFileTouch(const char *szPath)
{
    int fd = open(szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!ok)
        errno = EINVAL;
    return ok;
}

// The set of the key, made with value 1 when missing, tried for up to
// waitNs (below 0: without end); -1 after its log line.
int SetOpen(key_t key, const char *szPath, long long waitNs)
{
    int fail = 0;
    int semId = kproc::SemSetOpen(key, 1, waitNs, &fail);
    if (semId >= 0)
        return semId;
    if (fail == kproc::kSemSetInit)
        syslog(LOG_ERR, "%s:%d semctl fail (%s) errno = %m", KLIB_SRC, __LINE__, szPath);
    else if (fail == kproc::kSemSetOpen)
        syslog(LOG_ERR, "%s:%d semget fail (%s) errno = %m", KLIB_SRC, __LINE__, szPath);
    return -1;
}

}  // namespace

int KESTSpaceLock(uint32_t id, int timeout)
{
    const char *szPath = kspace::SpaceLockPathGet(id);
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // /tmp is anyone's: the folder holding the key files must be root's.
    if (!LockFolderAccept()) {
        syslog(LOG_ERR, "%s:%d failed to mkdir(%s), errno=%m", KLIB_SRC, __LINE__, SPACE_LOCK_FOLDER);
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    if (!KeyFileTouch(szPath)) {
        syslog(LOG_ERR, "%s:%d failed to fopen(%s), errno=%m", KLIB_SRC, __LINE__, szPath);
        syslog(LOG_ERR, "%s:%d failed to ftok(%s), errno=%m", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    key_t key = ftok(szPath, 0);
    // Key 0 is IPC_PRIVATE: a new private set on every call, no lock at all.
    if (key == -1 || key == IPC_PRIVATE) {
        if (key == IPC_PRIVATE)
            errno = EINVAL;
        syslog(LOG_ERR, "%s:%d failed to ftok(%s), errno=%m", KLIB_SRC, __LINE__, szPath);
        syslog(LOG_ERR, "%s:%d failed to ftok(%s), errno=%m", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    // The open and the take share the caller's wait.
    const long long waitNs = timeout < 0 ? -1 : (long long)timeout * 1000000000LL;
    const long long deadline = MonoNs() + waitNs;
    int semId = SetOpen(key, szPath, waitNs);
    if (semId < 0)
        return -1;

    sembuf take{0, -1, SEM_UNDO};
    if (timeout < 0) {
        while (semop(semId, &take, 1) != 0) {
            if (errno == EINTR)
                continue;
            syslog(LOG_ERR, "%s:%d semop fail semid %X errno = %m\n", KLIB_SRC, __LINE__, semId);
            return -1;
        }
        return semId;
    }
    for (;;) {
        long long left = deadline - MonoNs();
        if (left < 0)
            left = 0;
        timespec ts{time_t(left / 1000000000LL), long(left % 1000000000LL)};
        if (semtimedop(semId, &take, 1, &ts) == 0)
            return semId;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            KLIB_ERR(ERR_TIMEOUT);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d semop fail semid %X errno = %m\n", KLIB_SRC, __LINE__, semId);
        return -1;
    }
}
