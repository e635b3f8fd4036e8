/*
 * Replaces mapped user names in the deny, read/write and read-only lists of the shares.
 * KESTUserModifySmbConf walks the share database once and has ShareListsMapped build a new record
 * for a share whose lists changed. After the walk it stores those records and dumps the database.
 * A failure at one step keeps the later steps from running, and the database and the hash are
 * closed on the way out.
 */
#include <syslog.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/user.h"

namespace {

// Lets a unique_ptr release a share record, so the collected records are freed on error and
// exception paths too.
struct ShareFree {
    void operator()(KESTSHARE *p) const { KESTShareFree(p); }
};
using ShareRec = std::unique_ptr<KESTSHARE, ShareFree>;

// The share with its three lists mapped: nullptr in *pOut when none changed.
bool ShareListsMapped(const KESTSHARE *pShare, const KLIBSZHASH *pMap, ShareRec *pOut)
{
    char *const lists[3] = {pShare->szDenyList, pShare->szRWList, pShare->szROList};
    char *out[3] = {nullptr, nullptr, nullptr};
    bool changed = false, ok = true;
    for (int i = 0; ok && i < 3; ++i) {
        size_t cb = 0;
        int r = KESTUserModifyListConfig(lists[i], &out[i], &cb, pMap);
        if (r < 0) ok = false;
        if (r == 1) changed = true;
        // With result 0 the output is the share's own list; clearing it keeps the free loop below
        // away from memory the share still owns.
        if (r != 1) out[i] = nullptr;
    }
    if (ok && changed) {
        // A shallow copy that owns nothing and only serves as input for KESTShareAlloc. If just
        // the read/write list changed, out[1] replaces it and the other two pointers stay those of
        // pShare.
        KESTSHARE t = *pShare;
        t.szDenyList = out[0] != nullptr ? out[0] : lists[0];
        t.szRWList = out[1] != nullptr ? out[1] : lists[1];
        t.szROList = out[2] != nullptr ? out[2] : lists[2];
        pOut->reset(KESTShareAlloc(&t));
        if (!*pOut) ok = false;
    }
    // Reached on success and failure alike; slots without a rewritten list are null, which free
    // accepts.
    for (char *p : out) std::free(p);
    return ok;
}

} // namespace

int KESTUserModifySmbConf(const KLIBSZHASH *pMap)
{
    if (!KLIB_ARG_OK(pMap != nullptr)) return -1;
    KLIBSZHASH *seen = KLIBCSzHashAlloc(512);
    if (seen == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    if (db == nullptr) {
        KLIBCSzHashFree(seen);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int r = 0;
    try {
        // Stored after the walk: a store under a live cursor can move it past a record.
        std::vector<ShareRec> changed;
        // Tells an empty database from one with shares, for the dump decision below.
        bool walked = false;
        KESTSHARE *share = nullptr;
        while (r == 0 && KESTShareDBCursorGet(db, &share) == 0) {
            walked = true;
            // The name is compared as spelled here, without upper-casing, and a share returned
            // again is skipped.
            if (KLIBCSzHashGetValue(seen, share->szName) != nullptr) continue;
            if (KLIBCSzHashSetValue(&seen, share->szName, "1") < 0) {
                syslog(LOG_ERR, "%s:%d HashSetValue failed.", KLIB_SRC, __LINE__);
                r = -1;
                break;
            }
            // Stays null when no list changed, so an untouched share is not stored again.
            ShareRec next;
            if (!ShareListsMapped(share, pMap, &next)) r = -1;
            else if (next) changed.push_back(std::move(next));
        }
        KESTShareFree(share);
        // Only ERR_DB_END means that the walk was complete; after another error nothing is stored.
        if (r == 0 && KLIBCErrGet() != ERR_DB_END) {
            syslog(LOG_ERR, "%s:%d KESTShareDBCursorGet() error. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            r = -1;
        }
        for (size_t i = 0; r == 0 && i < changed.size(); ++i)
            if (KESTShareDBSet(db, changed[i]->szName, changed[i].get()) != 0) {
                syslog(LOG_ERR, "%s:%d KESTShareDBSet %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                       changed[i]->szName, KLIBCErrGet());
                r = -1;
            }
        // Runs when the walk met at least one share, even if none of them changed.
        if (r == 0 && walked && KESTShareDBDump(db) != 0) {
            syslog(LOG_ERR, "%s:%d KESTShareDBDump failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            r = -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        r = -1;
    }
    KESTShareDBClose(db);
    KLIBCSzHashFree(seen);
    return r;
}
