/*
 * Moves a list into a block of twice the size and frees the old one, so the caller must go on with
 * the returned pointer and drop text pointers into the old block. On failure the old list is left
 * as it was.
 */
#include <cstdlib>

#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

KLIBSZLIST *KLIBCSzListExpand(KLIBSZLIST *pList)
{
    if (pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    uint64_t cb = uint64_t(pList->cbAlloc) * 2;
    if (cb > szlist::kMaxAlloc) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *pNew = static_cast<KLIBSZLIST *>(std::malloc(cb));
    if (pNew == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pNew->sortMode = pList->sortMode;
    szlist::InitEmpty(pNew, uint32_t(cb));
    // Texts are repacked item by item: bytes left by removals and replacements go.
    for (int i = 0; i < pList->nItem; ++i) {
        // Fillers point into the old block, so they are aimed at the new block's empty text.
        if (szlist::IsFiller(pList, i)) {
            pNew->items[i] = pNew->pEmpty;
            continue;
        }
        size_t len = std::strlen(pList->items[i]);
        pNew->items[i] = szlist::StoreText(pNew, pList->items[i], len);
        pNew->cbFree -= int32_t(len + 1);
    }
    pNew->nItem = pList->nItem;
    pNew->cbFree -= int32_t(szlist::kSlot * size_t(pList->nItem));
    std::free(pList);
    return pNew;
}
