/*
 * Closes the store and frees the handle even if that close fails, which still returns 0.
 */
#include <errno.h>

#include <cstdlib>

#include "bdb_internal.h"

int KLIBCBdbClose(KLIBBDB *pDb)
{
    if (nullptr == pDb) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (nullptr != pDb->pDb && 0 != pDb->pDb->close(pDb->pDb))
        KBDB_FAILED(KBDB_CLOSE, errno);
    free(pDb);
    return 0;
}
