/*
 * Returns a pointer into the list's block, valid until that block is freed.
 */
#include "kest/err.h"
#include "kest/szlist.h"

char *KLIBCSzListGet(const KLIBSZLIST *pList, int idx)
{
    if (pList == nullptr || idx < 0 || idx >= pList->nItem) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return pList->items[idx];
}
