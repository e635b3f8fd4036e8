/*
 * Unpacks the record at the store's cursor into *ppShare. Which record that is depends on the
 * cursor state left in pBdb, so successive calls share it.
 */
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"

int KESTShareDBCursorGet(KESTSHAREDB *pDb, KESTSHARE **ppShare)
{
    if (pDb == nullptr || pDb->pBdb == nullptr || ppShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *pKey = nullptr, *pValue = nullptr;
    size_t cbKey = 0, cbValue = 0;
    int ret = KLIBCBdbCursorGet(pDb->pBdb, 1, &pKey, &cbKey, &pValue, &cbValue);
    if (ret == 0) ret = KESTShareDBUnPack(pValue, cbValue, ppShare);
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pValue);
    return ret;
}
