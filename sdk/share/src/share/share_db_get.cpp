/*
 * Fetches one share by name: MakeKey gives the key, the raw value is unpacked into *ppShare, then
 * freed whether or not unpacking worked.
 */
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareDBGet(KESTSHAREDB *pDb, const char *szName, KESTSHARE **ppShare)
{
    if (pDb == nullptr || pDb->pBdb == nullptr || szName == nullptr || ppShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szKey[kshare::kKeySize];
    int cchKey = kshare::MakeKey(szName, szKey);
    if (cchKey < 0) return -1;
    char *pValue = nullptr;
    size_t cbValue = 0;
    if (KLIBCBdbGet(pDb->pBdb, szKey, size_t(cchKey) + 1, &pValue, &cbValue) != 0) {
        KLIBCBdbFree(pValue);
        // Any failed read ends up as not found, whatever error the store had set.
        KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    int ret = KESTShareDBUnPack(pValue, cbValue, ppShare);
    KLIBCBdbFree(pValue);
    return ret;
}
