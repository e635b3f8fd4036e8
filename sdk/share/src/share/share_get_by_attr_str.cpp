#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_lookup.h"

int KESTShareGetByAttrStr(const char *szValue, int type, KESTSHARE **ppShare)
{
    if (szValue == nullptr || ppShare == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__,
               szValue == nullptr ? "((void *)0) != szShareAttr" : "NULL != ppShare", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return kshare::WithKeptStore([&](KESTSHAREDB *pDb) {
        // A kept store's cursor stands where the last walk left it.
        if (KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_FIRST) != 0) return -1;
        return KESTShareDBGetByAttrStr(pDb, szValue, type, ppShare);
    });
}
