/*
 * Returns 1 only when the record holds at least one code and all of them are 0; a null or empty
 * record gives 0.
 */
#include "kest/err.h"
#include "mresult_internal.h"

int KLIBCMResultCoreSuccess(const KLIBMRESULT *pMResult)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return 0;
    }
    if (pMResult->nItems == 0) {
        return 0;
    }
    const unsigned int *codes = klib_mresult::Codes(pMResult);
    for (unsigned int i = 0; i < pMResult->nItems; ++i) {
        if (codes[i] != 0) {
            return 0;
        }
    }
    return 1;
}
