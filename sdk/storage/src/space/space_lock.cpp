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
#include "space_internal.h"

namespace {

// A set left at 0 by a creator that died before its first operation is
// waited for this long (real time) before it is taken for stuck.
constexpr long long kCreatorGraceNs = 1000LL * 1000 * 1000;
constexpr long long kPollNs = 10LL * 1000 * 1000;
constexpr int kOpenTries = 5;

long long MonoNs()
{
    // Waits between processes are real waits, not the platform's clock.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void NapNs(long long ns)
{
    timespec ts{time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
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

// 1 ready, 0 removed or stuck (and then removed: open it again), -1 error.
int SetReady(int semId)
{
    long long deadline = MonoNs() + kCreatorGraceNs;
    for (;;) {
        semid_ds ds{};
        if (semctl(semId, 0, IPC_STAT, &ds) != 0)
            return errno == EINVAL || errno == EIDRM ? 0 : -1;
        // The creator's first operation sets the time; a value of 1 without
        // it is a set made by a program that initialises with SETVAL.
        if (ds.sem_otime != 0)
            return 1;
        int value = semctl(semId, 0, GETVAL);
        if (value < 0)
            return errno == EINVAL || errno == EIDRM ? 0 : -1;
        if (value > 0)
            return 1;
        if (MonoNs() >= deadline) {
            semctl(semId, 0, IPC_RMID);
            return 0;
        }
        NapNs(kPollNs);
    }
}

// The set of the key, made with value 1 when missing; -1 after its log line.
int SetOpen(key_t key, const char *szPath)
{
    for (int tries = 0; tries < kOpenTries; ++tries) {
        int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (semId >= 0) {
            // +1 without undo: the value stays 1 and sem_otime marks the set ready.
            sembuf up{0, 1, 0};
            if (semop(semId, &up, 1) == 0)
                return semId;
            if (errno == EINVAL || errno == EIDRM)
                continue;  // taken for stuck and removed: start over
            syslog(LOG_ERR, "%s:%d semctl fail (%s) errno = %m", KLIB_SRC, __LINE__, szPath);
            semctl(semId, 0, IPC_RMID);
            return -1;
        }
        if (errno != EEXIST)
            return -1;
        semId = semget(key, 1, 0600);
        if (semId < 0) {
            if (errno == ENOENT)
                continue;
            syslog(LOG_ERR, "%s:%d semget fail (%s) errno = %m", KLIB_SRC, __LINE__, szPath);
            return -1;
        }
        int ready = SetReady(semId);
        if (ready == 1)
            return semId;
        if (ready < 0) {
            syslog(LOG_ERR, "%s:%d semget fail (%s) errno = %m", KLIB_SRC, __LINE__, szPath);
            return -1;
        }
    }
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
    int semId = SetOpen(key, szPath);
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
    const long long deadline = MonoNs() + (long long)timeout * 1000000000LL;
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
