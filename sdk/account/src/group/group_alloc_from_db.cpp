/*
 * Unpacks a database record string into a group that the caller frees with KESTGroupFree; NULL on
 * failure.
 */
#include "kest/err.h"
#include "kest/group.h"

KESTGROUP *KESTGroupAllocFromDB(const char *szRecord)
{
    if (szRecord == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    KESTGROUP *p = nullptr;
    if (KESTGroupDBUnpack(szRecord, &p) != 0) {
        KESTGroupFree(p);
        return nullptr;
    }
    return p;
}
