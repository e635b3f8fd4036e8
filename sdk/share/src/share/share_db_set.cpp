#include <cstring>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"

#include "share/share_internal.h"

int KESTShareDBSet(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pShare)
{
    if (pDb == nullptr || pDb->pBdb == nullptr || pShare == nullptr || pShare->szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szKey[kshare::kKeySize];
    int cchKey = kshare::MakeKey(pShare->szName, szKey);
    if (cchKey < 0) return -1;
    if (szOldName == nullptr && KESTShareDBCheckExists(pDb, szKey, cchKey, nullptr, 0) == 1) {
        KLIB_ERR(ERR_SHARE_DB);
        return -1;
    }
    // Through the constructor, so that no stored record holds a line break;
    // made before the old record goes, so that a refused record loses nothing.
    KESTSHARE *pCopy = KESTShareAlloc(pShare);
    void *pPacked = pCopy != nullptr ? KESTShareDBPack(pCopy) : nullptr;
    int ret = -1;
    if (pPacked != nullptr) {
        if (szOldName != nullptr) KESTShareDBDelete(pDb, szOldName); // a rename or change overwrites the new name too
        uint32_t cbValue = kshare::LoadWord(static_cast<uint8_t *>(pPacked) + kshare::kOffValueLen);
        ret = KLIBCBdbSet(pDb->pBdb, szKey, size_t(cchKey) + 1, pPacked, cbValue) == 0 ? 0 : -1;
    }
    KESTShareFree(pPacked);
    KESTShareFree(pCopy);
    return ret;
}
