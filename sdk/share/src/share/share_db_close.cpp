/*
 * Closes the store if one is open, then frees the handle, which must not be used again.
 */
#include <cstdlib>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"

void KESTShareDBClose(KESTSHAREDB *pDb)
{
    if (pDb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    if (pDb->pBdb != nullptr) KLIBCBdbClose(pDb->pBdb);
    std::free(pDb);
}
