/*
 * Drops all pairs by clearing the keys and rewinds the text area, reusing the same block.
 */
#include "kest/szhash.h"
#include "szhash_impl.h"

void KLIBCSzHashClear(KLIBSZHASH *pHash)
{
    if (pHash == nullptr) return;
    for (uint32_t i = 0; i < pHash->nBuckets; ++i) pHash->slots[i].szKey = nullptr;
    pHash->nItems = 0;
    pHash->cbFree = int32_t(pHash->cbStr);
    pHash->pFree = szhash::StrArea(pHash);
}
