#include <algorithm>

#include "kest/szlist.h"
#include "szlist_impl.h"

namespace szlist {

void SortItems(KLIBSZLIST *p, Cmp kind)
{
    DropFillers(p);
    int n = p->nItem;
    // A comparison that cannot decide falls back to byte order, so the
    // ordering stays consistent and the sort cannot run off the array.
    std::stable_sort(p->items, p->items + n, [kind](const char *a, const char *b) {
        int c = Compare(kind, a, b);
        if (c == -2) c = ByteCmp(a, b);
        return c < 0;
    });
}

} // namespace szlist

void KLIBCSzListSort(KLIBSZLIST *pList, unsigned int mode)
{
    if (pList == nullptr) return;
    if (szlist::KindOf(pList->sortMode) == szlist::Cmp::None) {
        if (mode & KLIBSZLIST_SORT_BYTE) szlist::SortItems(pList, szlist::Cmp::Byte);
        else if (mode & KLIBSZLIST_SORT_CASE) szlist::SortItems(pList, szlist::Cmp::Case);
    }
    pList->sortMode = mode;
}
