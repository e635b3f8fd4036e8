#include <cerrno>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "kestcore/sem_set.h"

namespace {

// A set left at 0 by a creator that died before its first operation is
// waited for this long (real time) before it is taken for stuck.
constexpr long long kCreatorGraceNs = 1000LL * 1000 * 1000;
constexpr long long kPollNs = 10LL * 1000 * 1000;
// Tries made whatever the wait: a set removed between two calls is normal.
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

bool Gone()
{
    return errno == EINVAL || errno == EIDRM;
}

// 1 ready, 0 removed (open it again), -1 error.
int SetReady(int semId)
{
    long long deadline = MonoNs() + kCreatorGraceNs;
    bool closed = false;
    for (;;) {
        semid_ds ds{};
        if (semctl(semId, 0, IPC_STAT, &ds) != 0)
            return Gone() ? 0 : -1;
        // Another user's set: its value proves nothing.
        if (ds.sem_perm.uid != 0 || ds.sem_perm.cuid != 0)
            return semctl(semId, 0, IPC_RMID) == 0 || Gone() ? 0 : -1;
        // Root's set that any user may change is what root programs of the
        // unit make (0666), and a holder of theirs may be in it: removed, the
        // set would let the next taker in beside that holder. Closed to other
        // users instead, its value and its holder kept.
        if ((ds.sem_perm.mode & 022) != 0 && !closed) {
            ds.sem_perm.mode = 0600;
            if (semctl(semId, 0, IPC_SET, &ds) != 0)
                return Gone() ? 0 : -1;
            closed = true;
            continue;
        }
        // The creator's first operation sets the time; a value above 0
        // without it is a set made by a program that initialises with SETVAL.
        if (ds.sem_otime != 0)
            return 1;
        int value = semctl(semId, 0, GETVAL);
        if (value < 0)
            return Gone() ? 0 : -1;
        if (value > 0)
            return 1;
        if (MonoNs() >= deadline) {
            semctl(semId, 0, IPC_RMID);
            return 0;
        }
        NapNs(kPollNs);
    }
}

}  // namespace

namespace kproc {

int SemSetOpen(key_t key, int value, long long waitNs, int *pFail)
{
    int fail = kSemSetOpen;
    // A user who makes the set again each time it is removed only delays
    // the open: it goes on for as long as the lock would wait for a holder.
    const long long deadline = waitNs < 0 ? -1 : MonoNs() + waitNs;
    for (int tries = 0; tries < kOpenTries || deadline < 0 || MonoNs() < deadline; ++tries) {
        int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (semId >= 0) {
            // Without undo: the value stays, and sem_otime marks the set ready
            // (a first value of 0 is reached through 1).
            sembuf first[2] = {{0, 1, 0}, {0, -1, 0}};
            first[0].sem_op = short(value > 0 ? value : 1);
            if (semop(semId, first, value > 0 ? 1 : 2) == 0)
                return semId;
            if (Gone())
                continue;  // taken for stuck and removed: start over
            int err = errno;
            semctl(semId, 0, IPC_RMID);
            errno = err;
            fail = kSemSetInit;
            break;
        }
        if (errno != EEXIST) {
            fail = kSemSetCreate;
            break;
        }
        semId = semget(key, 1, 0600);
        if (semId < 0) {
            if (errno == ENOENT)
                continue;
            break;
        }
        // Against someone who keeps making it, a pause before each further
        // look (never between removing the set and making ours).
        if (tries >= kOpenTries)
            NapNs(kPollNs / 10);
        int ready = SetReady(semId);
        if (ready == 1)
            return semId;
        if (ready < 0)
            break;
    }
    if (pFail != nullptr)
        *pFail = fail;
    return -1;
}

}  // namespace kproc
