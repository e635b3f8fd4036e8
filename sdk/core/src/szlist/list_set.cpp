/*
 * Replaces one item's text, in place when the new one is no longer than the old, else as a fresh
 * copy below the other texts, growing the block as needed. A sorted list is then sorted again and
 * the index found by bisection is returned.
 */
#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

int KLIBCSzListSet(KLIBSZLIST **ppList, int idx, const char *szText)
{
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr || idx < 0 ||
        idx >= (*ppList)->nItem) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *p = *ppList;
    size_t len = std::strlen(szText);
    if (len > std::strlen(p->items[idx])) {
        if (len + 1 > szlist::kMaxAlloc - szlist::kHead) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Growing frees the old block, which may hold the text itself.
        szlist::TextGuard guard;
        if (uint64_t(p->cbFree) < len + 1 && !guard.Protect(p, szText, len)) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Growth may give a new block, so p and *ppList are renewed on each round.
        while (uint64_t(p->cbFree) < len + 1) {
            KLIBSZLIST *pNew = KLIBCSzListExpand(p);
            if (pNew == nullptr) return -1;
            *ppList = p = pNew;
        }
        p->items[idx] = szlist::StoreText(p, szText, len);
        p->cbFree -= int32_t(len + 1);
    } else {
        // The new text may be part of the old one, so the copy must allow overlap.
        std::memmove(p->items[idx], szText, len + 1);
    }

    szlist::Cmp kind = szlist::KindOf(p->sortMode);
    if (kind == szlist::Cmp::None) return idx;
    // Keep the text: sorting moves item pointers, not texts.
    const char *szStored = p->items[idx];
    szlist::SortItems(p, kind);
    int r = szlist::Bisect(p, kind, szStored);
    // A search that ends without a match gives ~position: -4 becomes 3.
    return r < 0 ? ~r : r;
}
