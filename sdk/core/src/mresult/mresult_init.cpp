/*
 * Prepares a record for nItems codes, growing it if needed, clears the plug-in error and fills
 * each code with initCode. Use the returned pointer afterwards, as growth may move the block and
 * failed growth frees it.
 */
#include <cstdint>
#include <cstdlib>

#include "kest/err.h"
#include "mresult_internal.h"

KLIBMRESULT *KLIBCMResultInit(KLIBMRESULT *pMResult, unsigned int nItems, unsigned int initCode)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return nullptr;
    }
    // Sized in 64 bits: a huge count must not wrap into a small block.
    const unsigned long long cbNeed = ((unsigned long long)nItems + 4) * 4;
    // 16 codes need (16 + 4) * 4 = 80 bytes and fit the initial block; 17 need 84, and the
    // expansion makes that 88.
    if (cbNeed > pMResult->cbAlloc) {
        if (cbNeed > UINT32_MAX - 8) {
            free(pMResult);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        pMResult = KLIBCMResultExpand(pMResult, (unsigned int)cbNeed);
        if (pMResult == nullptr) {
            return nullptr;
        }
    }
    pMResult->pluginError = 0;
    pMResult->nItems = nItems;
    unsigned int *codes = klib_mresult::Codes(pMResult);
    for (unsigned int i = 0; i < nItems; ++i) {
        codes[i] = initCode;
    }
    return pMResult;
}
