// Growth of the string hash, shared by the functions that store.
#include "kest/szhash.h"
#include "szhash_impl.h"

namespace szhash {

KLIBSZHASH *Reserve(KLIBSZHASH *p, size_t cbNeed, bool fForce)
{
    uint32_t nFree = p->nBuckets - uint32_t(p->nItems); // removed slots count as free
    uint32_t nBuckets = p->nBuckets;
    if (fForce || float(nFree) / float(p->nBuckets) < 0.25f)
        nBuckets = p->nBuckets >= 2 ? 4 * p->nBuckets - 5 : 3;
    uint64_t cbStr = p->cbStr;
    if (int64_t(p->cbFree) > int64_t(cbNeed)) {
        if (nBuckets == p->nBuckets) return p;
    } else {
        uint64_t cbEach = p->nItems == 0 ? cbNeed : uint64_t(float(p->cbStr) / float(p->nItems));
        cbStr = cbNeed + uint64_t(p->cbStr) + cbEach * nFree;
    }
    if (cbStr > INT32_MAX || nBuckets < p->nBuckets) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    KLIBSZHASH *pNew = KLIBCSzHashAllocator(nBuckets, int(cbStr));
    if (pNew == nullptr) return nullptr;
    // Pairs move in the old slot order; removed slots and dead bytes stay behind.
    for (uint32_t i = 0; i < p->nBuckets; ++i) {
        const KLIBSZHASHSLOT &s = p->slots[i];
        if (!Live(s)) continue;
        int idx = Choose(pNew, s.szKey);
        KLIBSZHASHSLOT &d = pNew->slots[idx];
        d.szKey = StoreText(pNew, s.szKey, std::strlen(s.szKey));
        d.szValue = StoreText(pNew, s.szValue, std::strlen(s.szValue));
        pNew->nItems += 1;
    }
    KLIBCSzHashFree(p);
    return pNew;
}

} // namespace szhash
