#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/file_state.h"
#include "share/share_internal.h"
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
    // The share values read through this handle for the lookups by path:
    // they stand and fall with it, as its pages do.
    std::vector<std::string> values;
    int valuesState = 0; // 1 read, -1 could not be read whole, 0 not tried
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
        *pKept = std::move(gKept);
        gKept = KeptStore{};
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
void PutBack(KeptStore &&kept)
{
    {
        std::lock_guard<std::mutex> hold(gKeptLock);
        if (gKept.pDb == nullptr) {
            gKept = std::move(kept);
            return;
        }
    }
    KESTShareDBClose(kept.pDb);
}

// A store found current, opened after `start`, kept when the states of both
// files settled before it (so they are the states the check saw); else
// closed.
void Keep(KeptStore &&kept, const struct timespec &start)
{
    kept.pid = getpid();
    struct stat fdst;
    const int fd = kept.pDb->pBdb->pDb->fd(kept.pDb->pBdb->pDb);
    if (lstat(SZF_SHARE_DB, &kept.db) == 0 && fd >= 0 && fstat(fd, &fdst) == 0 && kfile::SameState(kept.db, fdst) &&
        kfile::Settled(kept.db.st_ctim, start) && stat(SZF_SMB_CONF, &kept.conf) == 0 &&
        kfile::Settled(kept.conf.st_ctim, start))
        PutBack(std::move(kept));
    else
        KESTShareDBClose(kept.pDb);
}

// Every share value in key order, as the walk of a lookup would read and
// check them one by one; false (and none) when any of them fails.
bool ReadKeptValues(KESTSHAREDB *pDb, std::vector<std::string> *pValues)
{
    pValues->clear();
    if (KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_FIRST) != 0) return false;
    char *pKey = nullptr, *pValue = nullptr;
    size_t cbKeyAlloc = 0, cbValueAlloc = 0;
    bool ok = true;
    try {
        for (bool first = true;; first = false) {
            size_t cbKey = cbKeyAlloc, cbValue = cbValueAlloc;
            if (KLIBCBdbCursorGet(pDb->pBdb, 1, &pKey, &cbKey, &pValue, &cbValue) != 0) {
                ok = KLIBCErrGet() == ERR_DB_END;
                break;
            }
            cbKeyAlloc = std::max(cbKeyAlloc, cbKey + 1);
            cbValueAlloc = std::max(cbValueAlloc, cbValue + 1);
            if (first && KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_NEXT) != 0) {
                ok = false;
                break;
            }
            if (ShareDBPackCheck(pValue, cbValue) != 0) {
                ok = false;
                break;
            }
            pValues->emplace_back(pValue, cbValue);
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pValue);
    if (!ok) pValues->clear();
    return ok;
}

int ReadKept(KeptStore *pKept, const kshare::KeptReader &reader)
{
    if (pKept->valuesState == 0 && reader.pfnValues != nullptr) {
        // The error record as the lookup found it: reading to the end leaves
        // its own code there.
        const unsigned code = KLIBCErrGet();
        const char *szFile = KLIBCErrGetFile();
        const int line = KLIBCErrGetLine();
        pKept->valuesState = ReadKeptValues(pKept->pDb, &pKept->values) ? 1 : -1;
        KLIBCErrSet(code, szFile, line);
    }
    // A store that cannot be read whole is walked as it stands by the reader,
    // which meets the fault where it lies.
    if (pKept->valuesState != 1 || reader.pfnValues == nullptr) return reader.pfnRead(pKept->pDb, reader.pArg);
    return reader.pfnValues(pKept->values, reader.pArg);
}

} // namespace

int kshare::WithKeptReader(const KeptReader &reader)
{
    if (KLIBCFileLock(kShareLockShared, kShareLockTimeout) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int ret = -1;
    KeptStore kept;
    if (TakeKept(&kept)) {
        ret = ReadKept(&kept, reader);
        if (ret == 0)
            PutBack(std::move(kept));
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
            // Walked as it stands: the values are read once a handle is kept.
            ret = reader.pfnRead(pDb, reader.pArg);
            if (current && ret == 0) {
                KeptStore fresh;
                fresh.pDb = pDb;
                Keep(std::move(fresh), start);
            } else {
                KESTShareDBClose(pDb);
            }
        }
    }
    if (KLIBCFileUnlock(kShareLockBits) != 0) KLIB_ERR(ERR_UNLOCK_FAILED);
    return ret;
}

int kshare::WithKeptStoreFn(int (*pfnRead)(KESTSHAREDB *pDb, void *pArg), void *pArg)
{
    return WithKeptReader({pfnRead, nullptr, pArg});
}
