/*
 * Deletes a share's record by name. The name goes through MakeKey, as in KESTShareDBGet and
 * KESTShareDBSet, so all three agree on the key.
 */
#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareDBDelete(KESTSHAREDB *pDb, const char *szName)
{
    if (pDb == nullptr || pDb->pBdb == nullptr || szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szKey[kshare::kKeySize];
    int cchKey = kshare::MakeKey(szName, szKey);
    if (cchKey < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed.", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    // The NUL is part of the stored key.
    return KLIBCBdbDelete(pDb->pBdb, szKey, size_t(cchKey) + 1) != 0 ? -1 : 0;
}
