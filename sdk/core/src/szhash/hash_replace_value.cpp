/*
 * Replaces the value of an existing key and returns the block to use from then on, since growth
 * frees the one passed in. On failure the old block stays valid.
 */
#include "kest/szhash.h"
#include "szhash_impl.h"

KLIBSZHASH *KLIBCSzHashReplaceValue(KLIBSZHASH *pHash, const char *szKey, const char *szValue, int *pIdx)
{
    if (pHash == nullptr || szKey == nullptr || szValue == nullptr || pIdx == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int idx = *pIdx;
    // *pIdx is only a hint; a stale or out-of-range index costs a fresh search.
    if (idx < 0 || uint32_t(idx) >= pHash->nBuckets || !szhash::Live(pHash->slots[idx]) ||
        std::strcmp(pHash->slots[idx].szKey, szKey) != 0)
        idx = szhash::Find(pHash, szKey);
    if (idx < 0) {
        KLIB_ERR(ERR_NOT_FOUND);
        return nullptr;
    }
    size_t len = std::strlen(szValue);
    char *szOld = pHash->slots[idx].szValue;
    // Old "abcd" takes "xyz" in place; going back to four characters then needs new room, as the
    // length is measured from the current text.
    if (len <= std::strlen(szOld)) {
        std::memmove(szOld, szValue, len + 1);
        *pIdx = idx;
        return pHash;
    }
    // Key and value may point into the block that growing frees.
    szhash::TextGuard keyGuard, valueGuard;
    if (!keyGuard.Protect(pHash, szKey) || !valueGuard.Protect(pHash, szValue)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    KLIBSZHASH *p = szhash::Reserve(pHash, len + 1, false);
    if (p == nullptr) return nullptr;
    // A rebuild changes the slot count, so the key may have moved.
    if (p != pHash) idx = szhash::Find(p, szKey);
    p->slots[idx].szValue = szhash::StoreText(p, szValue, len);
    *pIdx = idx;
    return p;
}
