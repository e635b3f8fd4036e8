/*
 * Forms the union of two lists, either in a new list or inside A. The sort modes choose the way:
 * two lists sorted alike are merged, a single sorted list lends its comparison to the search for
 * texts already present, and two unsorted lists are compared by bytes. Lists sorted differently
 * are refused. Pushing can move the growing list, so the helpers take the address of its pointer
 * and read through that.
 */
#include <cstdlib>

#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

namespace {

using szlist::Cmp;

bool ValidMode(uint32_t mode)
{
    return mode == KLIBSZLIST_SORT_NONE || mode == KLIBSZLIST_SORT_BYTE || mode == KLIBSZLIST_SORT_CASE;
}

// Whether the items [0, n) of p hold an item equal to sz: 1 yes, 0 no, -1 when
// the comparison failed. Sorted lists are searched by bisection.
int Contains(const KLIBSZLIST *p, int n, Cmp kind, bool fSorted, const char *sz)
{
    if (fSorted) {
        int lo = 0, hi = n - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            int c = szlist::Compare(kind, p->items[mid], sz);
            // -2 means failure and must be tested before the sign, or it would read as less.
            if (c == -2) return -1;
            if (c == 0) return 1;
            if (c < 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (szlist::IsFiller(p, i)) continue;
        int c = szlist::Compare(kind, p->items[i], sz);
        if (c == -2) return -1;
        if (c == 0) return 1;
    }
    return 0;
}

// Appends the non-filler items of p to *ppR.
bool PushAll(KLIBSZLIST **ppR, const KLIBSZLIST *p)
{
    for (int i = 0; i < p->nItem; ++i)
        if (!szlist::IsFiller(p, i) && KLIBCSzListPush(ppR, p->items[i]) < 0) return false;
    return true;
}

// Both sorted the same way: merge walk. Returns false on failure.
bool MergeSorted(KLIBSZLIST **ppR, bool fInPlace, const KLIBSZLIST *pA, const KLIBSZLIST *pB, Cmp kind)
{
    // In place pA is *ppR and may move while growing: always read through ppR.
    int nA = pA->nItem;
    int i = 0, j = 0;
    auto itemA = [&](int k) { return fInPlace ? (*ppR)->items[k] : pA->items[k]; };
    // In place, only B's items are pushed, behind A's: A = [a, c] with B = [b, c] becomes [a, c,
    // b], which the caller then sorts. Into a new list the same input gives [a, b, c]. nA stays
    // fixed, so items appended in place are not taken for A's own.
    while (j < pB->nItem) {
        if (i >= nA) {
            if (KLIBCSzListPush(ppR, pB->items[j++]) < 0) return false;
            continue;
        }
        int c = szlist::Compare(kind, itemA(i), pB->items[j]);
        if (c == -2) return false;
        if (c <= 0) {
            if (!fInPlace && KLIBCSzListPush(ppR, itemA(i)) < 0) return false;
            ++i;
            if (c == 0) ++j;
        } else if (KLIBCSzListPush(ppR, pB->items[j++]) < 0) {
            return false;
        }
    }
    if (!fInPlace)
        for (; i < nA; ++i)
            if (KLIBCSzListPush(ppR, itemA(i)) < 0) return false;
    return true;
}

// Adds the items of B that the first nSearch items of *ppR lack (or, with
// nSearch < 0, that the whole current result lacks).
bool AddMissing(KLIBSZLIST **ppR, int nSearch, const KLIBSZLIST *pB, Cmp kind)
{
    for (int j = 0; j < pB->nItem; ++j) {
        if (szlist::IsFiller(pB, j)) continue;
        // A negative nSearch lets items just added count, so a missing text that B holds twice is
        // added once; a fixed count adds it twice.
        int n = nSearch < 0 ? (*ppR)->nItem : nSearch;
        int has = Contains(*ppR, n, kind, false, pB->items[j]);
        if (has < 0) return false;
        if (!has && KLIBCSzListPush(ppR, pB->items[j]) < 0) return false;
    }
    return true;
}

} // namespace

KLIBSZLIST *KLIBCSzListOr(KLIBSZLIST **ppListA, const KLIBSZLIST *pListB, unsigned int flags)
{
    if (ppListA == nullptr || *ppListA == nullptr || pListB == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    KLIBSZLIST *pA = *ppListA;
    uint32_t mA = pA->sortMode, mB = pListB->sortMode;
    if (!ValidMode(mA) || !ValidMode(mB) || (mA != 0 && mB != 0 && mA != mB)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    Cmp kindA = szlist::KindOf(mA), kindB = szlist::KindOf(mB);

    if (flags & KLIBSZLIST_OR_NEW) {
        // The bytes in use in both lists, summed in 64 bits, give the starting size; pushes can
        // still grow it.
        uint64_t cb = uint64_t(pA->cbAlloc) + pListB->cbAlloc - uint64_t(pA->cbFree) - uint64_t(pListB->cbFree);
        if (cb > szlist::kMaxAlloc) cb = szlist::kMaxAlloc;
        KLIBSZLIST *pR = KLIBCSzListAlloc(int(cb > INT32_MAX ? INT32_MAX : cb));
        if (pR == nullptr) return nullptr;
        bool ok;
        if (mA != 0 && mB != 0) {
            ok = MergeSorted(&pR, false, pA, pListB, kindA);
            if (ok) KLIBCSzListSort(pR, mA);
        } else if (mA != 0) {
            ok = PushAll(&pR, pA) && AddMissing(&pR, -1, pListB, kindA);
        } else if (mB != 0) {
            // B goes in first; A's texts that B lacks follow, looked up by bisection in B itself.
            ok = PushAll(&pR, pListB);
            for (int i = 0; ok && i < pA->nItem; ++i) {
                if (szlist::IsFiller(pA, i)) continue;
                int has = Contains(pListB, pListB->nItem, kindB, true, pA->items[i]);
                ok = has >= 0 && (has || KLIBCSzListPush(&pR, pA->items[i]) >= 0);
            }
        } else {
            ok = PushAll(&pR, pA);
            int nCopied = pR->nItem;
            ok = ok && AddMissing(&pR, nCopied, pListB, Cmp::Byte);
        }
        if (!ok) {
            KLIBCSzListFree(pR);
            return nullptr;
        }
        return pR;
    }

    // The in-place branches read A's items without a filler check, so fillers go first.
    szlist::DropFillers(pA);
    // The union of a list with itself is the list.
    if (pListB == pA) return pA;

    if (mA != 0 && mB != 0) {
        // The pushes leave A out of order, so it is marked unsorted until the final sort.
        pA->sortMode = KLIBSZLIST_SORT_NONE;
        if (!MergeSorted(ppListA, true, pA, pListB, kindA)) return nullptr;
        KLIBCSzListSort(*ppListA, mA);
    } else if (mA != 0) {
        pA->sortMode = KLIBSZLIST_SORT_NONE;
        if (!AddMissing(ppListA, -1, pListB, kindA)) return nullptr;
        KLIBCSzListSort(*ppListA, mA);
    } else if (mB != 0) {
        // B is appended, then those of A's first nA items that B also holds are dropped. With A =
        // [c, a, d] and B = [a, b], the push gives [c, a, d, a, b], the loop ends with n = 2 and i
        // = 3, and closing the gap leaves [c, d, a, b].
        int nA = pA->nItem;
        if (!PushAll(ppListA, pListB)) return nullptr;
        pA = *ppListA;
        int n = 0, i = 0;
        bool ok = true;
        for (; i < nA; ++i) {
            int has = Contains(pListB, pListB->nItem, kindB, true, pA->items[i]);
            if (has < 0) {
                ok = false;
                break;
            }
            if (!has) pA->items[n++] = pA->items[i];
        }
        // Close the gap left by the removed items (on failure the
        // unchecked items stay).
        std::memmove(&pA->items[n], &pA->items[i], szlist::kSlot * size_t(pA->nItem - i));
        // Only slots are regained; the dropped texts' bytes return when an expansion repacks the
        // list.
        pA->cbFree += int32_t(szlist::kSlot * size_t(i - n));
        pA->nItem -= i - n;
        if (!ok) return nullptr;
    } else {
        if (!AddMissing(ppListA, -1, pListB, Cmp::Byte)) return nullptr;
    }
    return *ppListA;
}
