/*
 * Counts the live keys and, when a list is given, pushes them to it in slot order; a failed push
 * ends the walk with -1.
 */
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "szhash_impl.h"

int KLIBCSzHashEnumKey(const KLIBSZHASH *pHash, KLIBSZLIST **ppList)
{
    if (pHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int n = 0;
    for (uint32_t i = 0; i < pHash->nBuckets; ++i) {
        if (!szhash::Live(pHash->slots[i])) continue;
        if (ppList != nullptr && KLIBCSzListPush(ppList, pHash->slots[i].szKey) < 0) return -1;
        ++n;
    }
    return n;
}
