/*
 * Takes a file lock for writing the account lists, after having a rename batch that stands settled
 * through the registered object. The batch is looked at again once the lock is held. On 0 the
 * caller holds the lock and must release it.
 */
#include <syslog.h>

#include <atomic>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kestshare/writer_lock.h"

namespace {

std::atomic<const kshare::AccountBatch *> g_batch{nullptr};

} // namespace

void kshare::AccountBatchSet(const AccountBatch *pBatch)
{
    g_batch.store(pBatch);
}

int kshare::WriterLock(unsigned lock, unsigned release, int timeout)
{
    const AccountBatch *b = g_batch.load();
    // At most three rounds: tries 0 and 1 unlock and start again, try 2 keeps the lock. Each round
    // may wait the full timeout.
    for (int tries = 0;; ++tries) {
        // settle() is called only while this function holds no lock; the unlock below keeps that
        // true for a retry.
        if (b != nullptr && b->stands() && !b->settle()) {
            syslog(LOG_ERR, "%s:%d a rename batch stands and the account locks cannot be taken", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        if (KLIBCFileLock(lock, timeout) != 0) return -1;
        // A batch begun and stopped between the settle and the lock.
        if (b == nullptr || !b->stands()) return 0;
        if (tries == 2) {
            syslog(LOG_ERR, "%s:%d a rename batch that cannot be finished stands; the lists are written anyway",
                   KLIB_SRC, __LINE__);
            return 0;
        }
        if (KLIBCFileUnlock(release) != 0) {
            KLIB_ERR(ERR_UNLOCK_FAILED);
            return -1;
        }
    }
}
