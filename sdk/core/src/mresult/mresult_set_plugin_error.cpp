/*
 * Raises the flag that KLIBCMResultPluginSuccess reads and KLIBCMResultInit clears.
 */
#include "kest/err.h"
#include "kest/mresult.h"

int KLIBCMResultSetPluginError(KLIBMRESULT *pMResult)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMResult)) {
        return -1;
    }
    pMResult->pluginError = 1;
    return 0;
}
