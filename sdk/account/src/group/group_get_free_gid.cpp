/*
 * Finds a gid between kGidFirst and kGidLast that the gid database does not hold yet. The search
 * starts after the "#CURRENT_GID" record or, without one, after the last id, and goes upwards with
 * a wrap at the end. Nothing is reserved here: the caller has to store the id while it still holds
 * its locks.
 */
#include <cstring>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupGetFreeGid(KESTGROUPDB *pDb, uint32_t *pGid)
{
    if (pDb == nullptr || pDb->pGRPGID == nullptr || pGid == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint32_t candidate = 0;
    char *v = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb->pGRPGID, "#CURRENT_GID", 12, &v, &cb) == 0) {
        bool ok = cb == 4;
        if (ok) std::memcpy(&candidate, v, 4);  // host order
        KLIBCBdbFree(v);
        if (!ok) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        // A stored 0xFFFFFFFF wraps to 0 here, which the range check below turns into kGidFirst.
        ++candidate;
    } else {
        KLIBCBdbFree(v);
        if (KLIBCErrGet() != ERR_NOT_FOUND) {
            KLIB_ERR(ERR_DB_GET);
            return -1;
        }
        uint32_t last = 0;
        int r = kacct::LastIdGet(pDb->pGRPGID, &last);
        if (r < 0) return -1;
        candidate = r == 0 ? last + 1 : kgroup::kGidFirst;
    }
    // The start must lie inside the range, or the wrapping search would never meet it again and
    // could not end.
    if (candidate < kgroup::kGidFirst + 1 || candidate > kgroup::kGidLast) candidate = kgroup::kGidFirst;
    const uint32_t start = candidate;
    for (;;) {
        const kgroup::IdKey key(candidate);
        char *x = nullptr;
        size_t cx = 0;
        int got = KLIBCBdbGet(pDb->pGRPGID, key.text, 17, &x, &cx);
        KLIBCBdbFree(x);
        if (got != 0) {
            if (KLIBCErrGet() != ERR_NOT_FOUND) {
                KLIB_ERR(ERR_DB_GET);
                return -1;
            }
            *pGid = candidate;
            return 0;
        }
        candidate = candidate == kgroup::kGidLast ? kgroup::kGidFirst : candidate + 1;
        // Back at the start, every id of the range has been found taken.
        if (candidate == start) {
            KLIB_ERR(ERR_NO_FREE_GID);
            return -1;
        }
    }
}
