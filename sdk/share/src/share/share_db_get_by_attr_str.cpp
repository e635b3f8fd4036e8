#include <cstring>
#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"

int KESTShareDBGetByAttrStr(KESTSHAREDB *pDb, const char *szValue, int type, KESTSHARE **ppShare)
{
    const char *szFailed = pDb == nullptr       ? "((void *)0) != pShareDb"
                           : szValue == nullptr ? "((void *)0) != szShareAttr"
                           : ppShare == nullptr ? "NULL != ppShare"
                                                : nullptr;
    if (szFailed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, szFailed, 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (type != 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cchValue = std::strlen(szValue);
    // The first share in key order whose path is the value or one of its parents.
    while (KESTShareDBCursorGet(pDb, ppShare) == 0) {
        // A walk begun at the first record goes on forward from it.
        if (pDb->pBdb->uiCursorMode == KLIBBDB_CURSOR_FIRST) pDb->pBdb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
        size_t cch = std::strlen((*ppShare)->szPath);
        if (cch > 0 && cch <= cchValue && std::memcmp((*ppShare)->szPath, szValue, cch) == 0 &&
            (szValue[cch] == '\0' || szValue[cch] == '/'))
            return 0;
    }
    if (KLIBCErrGet() == ERR_DB_END) KLIB_ERR(ERR_SHARE_NOT_FOUND);
    return -1;
}
