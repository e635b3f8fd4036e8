// The share lists follow a user rename batch through a record the accounts
// library keeps: a list step recorded as begun must be finished before any
// other writer changes the lists, or the next batch cannot tell whether the
// step ran. The accounts library sets the hooks below when its objects start.
#pragma once

namespace kshare {

struct AccountBatch {
    // A recorded rename batch stands (its follow-ups not all done).
    bool (*stands)();
    // Finishes (or drops) it under the account locks; failures only logged.
    // False when the account locks could not be taken (nothing was tried).
    bool (*settle)();
};

void AccountBatchSet(const AccountBatch *pBatch);

// KLIBCFileLock(lock, timeout) for a writer of the share lists, taken once no
// recorded rename batch stands: the batch is finished first, outside the
// lock (the account locks come before it). A batch that cannot be finished
// blocks no writer: after a few tries the lock is taken as it is (logged).
// Account locks that cannot be taken (busy, or held shared by the caller)
// fail the lock as a busy one would: a write past a batch never tried would
// make its begun list step count done.
// 0, or -1 with the error record; released with KLIBCFileUnlock(release).
int WriterLock(unsigned lock, unsigned release, int timeout);

} // namespace kshare
