/*
 * Returns a pointer into the record itself, which a later resize or free makes invalid.
 */
#include "kest/err.h"
#include "mresult_internal.h"

unsigned int *KLIBCMResultCoreErrorsGet(KLIBMRESULT *pMResult)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return nullptr;
    }
    if (pMResult->nItems == 0) {
        return nullptr;
    }
    return klib_mresult::Codes(pMResult);
}
