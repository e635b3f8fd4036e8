/*
 * Stores a pair, adding the key or replacing its value, and returns its slot index. *ppHash is
 * updated whenever growth moves the block and stays usable after a failure.
 */
#include "kest/szhash.h"
#include "szhash_impl.h"

int KLIBCSzHashSetValue(KLIBSZHASH **ppHash, const char *szKey, const char *szValue)
{
    if (ppHash == nullptr || *ppHash == nullptr || szKey == nullptr || szValue == nullptr) return -1;
    KLIBSZHASH *p = *ppHash;
    int idx = szhash::Choose(p, szKey);
    if (idx >= 0 && szhash::Live(p->slots[idx])) {
        KLIBSZHASH *pNew = KLIBCSzHashReplaceValue(p, szKey, szValue, &idx);
        if (pNew == nullptr) return -1;
        *ppHash = pNew;
        return idx;
    }

    size_t cchKey = std::strlen(szKey), cchValue = std::strlen(szValue);
    // Key and value may point into the block that growing frees.
    szhash::TextGuard keyGuard, valueGuard;
    if (!keyGuard.Protect(p, szKey) || !valueGuard.Protect(p, szValue)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The 2 covers both NULs. An idx of -1 means all slots are live, so growth is forced: 31 slots
    // become 4 * 31 - 5 = 119.
    KLIBSZHASH *pNew = szhash::Reserve(p, cchKey + cchValue + 2, idx < 0);
    if (pNew == nullptr) return -1;
    // Old indexes mean nothing in a rebuilt table.
    if (pNew != p) idx = szhash::Choose(pNew, szKey);
    p = pNew;
    *ppHash = p;
    KLIBSZHASHSLOT &s = p->slots[idx];
    s.szKey = szhash::StoreText(p, szKey, cchKey);
    s.szValue = szhash::StoreText(p, szValue, cchValue);
    p->nItems += 1;
    return idx;
}
