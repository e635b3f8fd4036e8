/*
 * Finds a text regardless of case, by bisection in a case-sorted list and by a scan in an unsorted
 * one. Byte-sorted lists are refused.
 */
#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

int KLIBCSzListCaseFind(const KLIBSZLIST *pList, const char *szText)
{
    if (pList == nullptr || szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    switch (szlist::KindOf(pList->sortMode)) {
    case szlist::Cmp::Case: {
        int r = szlist::Bisect(pList, szlist::Cmp::Case, szText);
        // A miss comes back as a complemented insert position, which is reduced to -1.
        return r < 0 ? -1 : r;
    }
    case szlist::Cmp::Byte:
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    case szlist::Cmp::None:
        break;
    }
    for (int i = 0; i < pList->nItem; ++i)
        if (!szlist::IsFiller(pList, i) && szlist::CaseCmp(pList->items[i], szText) == 0) return i;
    return -1;
}
