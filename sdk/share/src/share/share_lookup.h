// The frame of the share lookups (library sources only: it records errors
// under the including source's name).
#pragma once

#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/share.h"

namespace kshare {

// The share lock (bit 0x40) taken shared by the lookups, and released.
constexpr unsigned kShareLockShared = 69;
constexpr unsigned kShareLockBits = 64;
constexpr int kShareLockTimeout = 5;

// A lookup: the share lock taken shared, the default store opened, fn(store),
// then the store closed and the lock released on every path. fn's result, or
// -1 with ERR_LOCK_FAILED or ERR_OPEN_FAILED; a failed release records
// ERR_UNLOCK_FAILED and leaves the result.
template <class Fn> int WithDefaultStore(Fn fn);

// As WithDefaultStore, through the store of the last lookup kept open while
// neither the store file nor smb.conf has changed: pfnRead(store, pArg)'s
// result. The store is kept for the next lookup only when it returned 0, so
// a reader must not depend on where a kept handle's cursor was left.
int WithKeptStoreFn(int (*pfnRead)(KESTSHAREDB *pDb, void *pArg), void *pArg);

// A reader of the kept store that may take the store's share values in key
// order instead (unscrambled, each passed by ShareDBPackCheck), read once per
// kept handle: pfnValues(values, pArg) when they could all be read, else
// pfnRead(store, pArg), which walks the store itself. pfnValues NULL:
// pfnRead alone.
struct KeptReader {
    int (*pfnRead)(KESTSHAREDB *pDb, void *pArg);
    int (*pfnValues)(const std::vector<std::string> &values, void *pArg);
    void *pArg;
};
int WithKeptReader(const KeptReader &reader);
template <class Fn> int WithKeptStore(Fn fn)
{
    return WithKeptStoreFn([](KESTSHAREDB *pDb, void *pArg) { return (*static_cast<Fn *>(pArg))(pDb); }, &fn);
}

} // namespace kshare

template <class Fn> int kshare::WithDefaultStore(Fn fn)
{
    if (KLIBCFileLock(kShareLockShared, kShareLockTimeout) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int ret = -1;
    if (KESTSHAREDB *pDb = KESTShareDBOpenDefault()) {
        ret = fn(pDb);
        KESTShareDBClose(pDb);
    } else {
        KLIB_ERR(ERR_OPEN_FAILED);
    }
    if (KLIBCFileUnlock(kShareLockBits) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
    return ret;
}

