/*
 * Reads the raw time stamp a database keeps under SZK_WIN_BDB_EXPIRE_TIME into the caller's
 * buffer, dropping its length.
 */
#include <cstring>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/win.h"

int KESTWinBdbExpireTimeGet(KLIBBDB *pDb, char **ppValue)
{
    if (pDb == nullptr || ppValue == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cb = 0;
    return KLIBCBdbGet(pDb, SZK_WIN_BDB_EXPIRE_TIME, std::strlen(SZK_WIN_BDB_EXPIRE_TIME), ppValue, &cb) <
                   0
               ? -1
               : 0;
}
