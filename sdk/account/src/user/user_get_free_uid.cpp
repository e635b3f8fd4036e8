/*
 * Picks a uid that has no key in the uid database. The search starts after the recorded current
 * uid, or after the highest key if none is recorded, and wraps round within a fixed range. Nothing
 * is written to the database here.
 */
#include <cstdio>
#include <cstring>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTUserGetFreeUid(KESTUSERDB *pDb, uint32_t *pUid)
{
    if (!kuser::AllOpen(pDb) || pUid == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Uids the delete would refuse are never handed out.
    const uint32_t low = KESTUserGuestSupportGet() ? 1026 : 1025, high = 5120;
    uint32_t start = low;
    char *v = nullptr;
    size_t cb = 0;
    // This key's 12 bytes leave out the NUL, unlike the numeric keys below.
    if (KLIBCBdbGet(pDb->pPWDUID, "#CURRENT_UID", 12, &v, &cb) == 0 && cb >= 4) {
        uint32_t cur;
        std::memcpy(&cur, v, 4);
        start = cur + 1;
    } else if (KLIBCErrGet() == ERR_NOT_FOUND) {
        char *k = nullptr, *val = nullptr;
        size_t ck = 0, cv = 0;
        // Zero-padded keys sort in number order, so the last one holds the highest uid. An empty
        // database (ERR_DB_END) keeps start at low.
        if (KLIBCBdbCursorSetType(pDb->pPWDUID, KLIBBDB_CURSOR_LAST) == 0 &&
            KLIBCBdbCursorGet(pDb->pPWDUID, 1, &k, &ck, &val, &cv) == 0) {
            uint32_t last;
            bool ok = kacct::IdParse(std::string_view(k, strnlen(k, ck)), &last);
            KLIBCBdbFree(k);
            KLIBCBdbFree(val);
            if (!ok) return -1;
            start = last + 1;
        } else if (KLIBCErrGet() != ERR_DB_END) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(val);
            KLIB_ERR(ERR_DB_GET);
            return -1;
        }
    } else {
        KLIBCBdbFree(v);
        KLIB_ERR(ERR_DB_GET);
        return -1;
    }
    KLIBCBdbFree(v);
    // A start outside the range falls back to low: 5120 as the current uid gives 5121, hence low.
    const uint32_t first = start >= low && start <= high ? start : low;
    uint32_t cand = first;
    for (;;) {
        char key[17];
        std::snprintf(key, sizeof key, "%016u", cand);
        char *x = nullptr;
        size_t cx = 0;
        int r = KLIBCBdbGet(pDb->pPWDUID, key, sizeof key, &x, &cx);
        KLIBCBdbFree(x);
        if (r != 0) {
            if (KLIBCErrGet() != ERR_NOT_FOUND) return -1;
            *pUid = cand;
            return 0;
        }
        // From 1030 the search runs up to 5120, on from low to 1029, and gives up on reaching 1030
        // again.
        cand = cand >= high ? low : cand + 1;
        if (cand == first) {
            KLIB_ERR(ERR_NO_FREE_UID);
            return -1;
        }
    }
}
