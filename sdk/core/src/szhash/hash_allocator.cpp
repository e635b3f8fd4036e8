/*
 * Builds an empty hash in one zeroed block: header, slots, then text area. Zeroed slots count as
 * Empty, which is what ends a probe early.
 */
#include <cstdlib>

#include "kest/err.h"
#include "kest/szhash.h"
#include "szhash_impl.h"

KLIBSZHASH *KLIBCSzHashAllocator(uint32_t nBuckets, int cbStr)
{
    if (nBuckets == 0 || cbStr < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // Summed in 64 bits so that a huge slot count cannot wrap.
    uint64_t cb = sizeof(KLIBSZHASH) + uint64_t(sizeof(KLIBSZHASHSLOT)) * nBuckets + uint64_t(cbStr);
    auto *p = cb > SIZE_MAX ? nullptr : static_cast<KLIBSZHASH *>(std::calloc(1, size_t(cb)));
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbStr = uint32_t(cbStr);
    p->cbFree = cbStr;
    p->nBuckets = nBuckets;
    p->nItems = 0;
    p->pFree = szhash::StrArea(p);
    return p;
}
