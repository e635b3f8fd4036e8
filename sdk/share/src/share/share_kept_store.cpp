#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/file_state.h"
#include "share/share_lookup.h"

namespace {

// The default store of the last lookup, kept open for the next one. A lookup
// opened, checked and closed the store every time, several times the cost of
// the read itself; while neither the store file nor smb.conf has changed
// since, the kept handle reads what a fresh open would (a rebuild renames a
// new file in, a write or a deprecated mark stamps the file anew, an edit of
// smb.conf stamps that one).
struct KeptStore {
    KESTSHAREDB *pDb = nullptr;
    pid_t pid = 0;
    struct stat db = {};
    struct stat conf = {};
};
KeptStore gKept;
std::mutex gKeptLock;

// The kept store, when store file and smb.conf still show the states it was
// kept with: true and *pKept. A handle no longer current is closed. A child
// of fork never reads through its parent's handle: they share the offset.
bool TakeKept(KeptStore *pKept)
{
    {
        std::lock_guard<std::mutex> hold(gKeptLock);
        *pKept = gKept;
        gKept.pDb = nullptr;
    }
    if (pKept->pDb == nullptr) return false;
    struct stat db, conf;
    if (pKept->pid == getpid() && lstat(SZF_SHARE_DB, &db) == 0 && kfile::SameState(db, pKept->db) &&
        stat(SZF_SMB_CONF, &conf) == 0 && kfile::SameState(conf, pKept->conf))
        return true;
    KESTShareDBClose(pKept->pDb);
    return false;
}

// Kept for the next lookup, or closed when another one is kept meanwhile.
void PutBack(const KeptStore &kept)
{
    {
        std::lock_guard<std::mutex> hold(gKeptLock);
        if (gKept.pDb == nullptr) {
            gKept = kept;
            return;
        }
    }
    KESTShareDBClose(kept.pDb);
}

// A store found current, opened after `start`, kept when the states of both
// files settled before it (so they are the states the check saw); else
// closed.
void Keep(KESTSHAREDB *pDb, const struct timespec &start)
{
    KeptStore kept{pDb, getpid()};
    struct stat fdst;
    const int fd = pDb->pBdb->pDb->fd(pDb->pBdb->pDb);
    if (lstat(SZF_SHARE_DB, &kept.db) == 0 && fd >= 0 && fstat(fd, &fdst) == 0 && kfile::SameState(kept.db, fdst) &&
        kfile::Settled(kept.db.st_ctim, start) && stat(SZF_SMB_CONF, &kept.conf) == 0 &&
        kfile::Settled(kept.conf.st_ctim, start))
        PutBack(kept);
    else
        KESTShareDBClose(pDb);
}

} // namespace

int kshare::WithKeptStoreFn(int (*pfnRead)(KESTSHAREDB *pDb, void *pArg), void *pArg)
{
    if (KLIBCFileLock(kShareLockShared, kShareLockTimeout) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int ret = -1;
    KeptStore kept;
    if (TakeKept(&kept)) {
        ret = pfnRead(kept.pDb, pArg);
        if (ret == 0)
            PutBack(kept);
        else
            KESTShareDBClose(kept.pDb);
    } else {
        // As KESTShareDBOpenDefault, with the check's answer seen: only a
        // store found current as it was opened is kept.
        struct timespec start = {};
        clock_gettime(CLOCK_REALTIME_COARSE, &start);
        KESTSHAREDB *pDb = nullptr;
        int opened = KESTShareDBOpen(&pDb, SZF_SHARE_DB);
        if (opened < 0) {
            KLIB_ERR(ERR_OPEN_FAILED);
        } else {
            const bool current = opened == 0 && KESTShareDBCheckAndRebuild(&pDb) == 0;
            ret = pfnRead(pDb, pArg);
            if (current && ret == 0)
                Keep(pDb, start);
            else
                KESTShareDBClose(pDb);
        }
    }
    if (KLIBCFileUnlock(kShareLockBits) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
    return ret;
}
