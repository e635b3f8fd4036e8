/*
 * Resizes a record and notes its new capacity. The block may move, so the caller must go on with
 * the returned pointer.
 */
#include <cstdint>
#include <cstdlib>

#include "kest/err.h"
#include "mresult_internal.h"

KLIBMRESULT *KLIBCMResultExpand(KLIBMRESULT *pMResult, unsigned int cbNeed)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return nullptr;
    }
    // Rounds down to a multiple of 8 and adds 8, so the result always exceeds the request: 84
    // gives 80 + 8 = 88.
    const unsigned long long cbNew = (unsigned long long)(cbNeed & ~7u) + 8;
    if (cbNew > UINT32_MAX) {
        free(pMResult);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Shrinking below the codes in use would leave nItems pointing past the block.
    const unsigned long long cbInUse = klib_mresult::BytesFor(pMResult->nItems);
    if (!KLIB_ARG_OK(cbInUse <= cbNew)) {
        return nullptr;
    }
    auto *p = static_cast<KLIBMRESULT *>(realloc(pMResult, size_t(cbNew)));
    if (p == nullptr) {
        // A failed realloc leaves the old block allocated, so it is released here and the caller's
        // pointer is dead.
        free(pMResult);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbAlloc = (unsigned int)cbNew;
    return p;
}
