/*
 * Overwrites one code in place; idx must be below the count set by KLIBCMResultInit, as nothing
 * grows here.
 */
#include "kest/err.h"
#include "mresult_internal.h"

int KLIBCMResultSetCoreError(KLIBMRESULT *pMResult, unsigned int idx, unsigned int code)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult) || !KLIB_ARG_OK(idx < pMResult->nItems)) {
        return -1;
    }
    klib_mresult::Codes(pMResult)[idx] = code;
    return 0;
}
