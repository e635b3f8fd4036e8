/*
 * Takes one slot out of the item array and returns its text, which still lies in the list's block,
 * so cbFree regains only the slot.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

char *KLIBCSzListRemove(KLIBSZLIST *pList, int idx)
{
    if (pList == nullptr || idx < 0 || idx >= pList->nItem) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char *sz = pList->items[idx];
    // With 5 items and idx 1, 3 slots move down; removing the last item moves none.
    std::memmove(&pList->items[idx], &pList->items[idx + 1],
                 szlist::kSlot * size_t(pList->nItem - idx - 1));
    pList->nItem -= 1;
    pList->cbFree += int32_t(szlist::kSlot);
    return sz;
}
