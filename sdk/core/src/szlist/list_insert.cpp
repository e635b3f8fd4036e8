/*
 * Inserts a text and returns the index it got. In a sorted list bisection replaces the caller's
 * idx; in an unsorted list an idx past the end is reached by padding with fillers.
 */
#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

int KLIBCSzListInsert(KLIBSZLIST **ppList, int idx, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr || idx < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *p = *ppList;
    szlist::Cmp kind = szlist::KindOf(p->sortMode);
    if (kind != szlist::Cmp::None) {
        int r = szlist::Bisect(p, kind, szText);
        // A miss is the complement of the insert position: -3 means index 2.
        idx = r < 0 ? ~r : r;
    }

    size_t len = std::strlen(szText);
    uint64_t need = szlist::kSlot + len + 1;
    // With 3 items and idx 5, three slots are needed: two fillers and the text.
    if (idx >= p->nItem) need = szlist::kSlot * (uint64_t(idx) - uint64_t(p->nItem) + 1) + len + 1;
    if (need > szlist::kMaxAlloc - szlist::kHead) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Growing frees the old block, which may hold the text itself.
    szlist::TextGuard guard;
    if (uint64_t(p->cbFree) < need && !guard.Protect(p, szText, len)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    while (uint64_t(p->cbFree) < need) {
        KLIBSZLIST *pNew = KLIBCSzListExpand(p);
        if (pNew == nullptr) return -1;
        *ppList = p = pNew;
    }

    char *sz = szlist::StoreText(p, szText, len);
    if (idx < p->nItem) {
        std::memmove(&p->items[idx + 1], &p->items[idx], szlist::kSlot * size_t(p->nItem - idx));
        p->nItem += 1;
    } else {
        for (int i = p->nItem; i < idx; ++i) p->items[i] = p->pEmpty;
        p->nItem = idx + 1;
    }
    p->items[idx] = sz;
    // need already includes any filler slots and the text's NUL.
    p->cbFree -= int32_t(need);
    return idx;
}
