/*
 * Gives 0 for a null record or a pluginError of 1, otherwise 1.
 */
#include "kest/err.h"
#include "kest/mresult.h"

int KLIBCMResultPluginSuccess(const KLIBMRESULT *pMResult)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return 0;
    }
    return pMResult->pluginError == 1 ? 0 : 1;
}
