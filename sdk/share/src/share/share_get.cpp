/*
 * Looks up one share by name in the kept store; callers release the result with KESTShareFree.
 */
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_lookup.h"

int KESTShareGet(const char *szName, KESTSHARE **ppShare)
{
    if (szName == nullptr || ppShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return kshare::WithKeptStore([&](KESTSHAREDB *pDb) { return KESTShareDBGet(pDb, szName, ppShare); });
}
