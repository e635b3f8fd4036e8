/*
 * Frees the plug-in list and argument hash, then clears the pointers and fInit so no stale ones
 * remain. The caller's error code is put back.
 */
#include "kest/plugin.h"

#include "kest/err.h"

int KLIBCPluginExit(KLIBPLUGINCOMMONDATA *pData)
{
    if (pData == nullptr) {
        return -1;
    }
    const unsigned int entryCode = KLIBCErrGet();
    KLIBCSzListFree(pData->pPluginList);
    KLIBCSzHashFree(pData->pArgHash);
    pData->fInit = 0;
    pData->pPluginList = nullptr;
    pData->pArgHash = nullptr;
    if (KLIBCErrGet() != entryCode) {
        KLIB_ERR(entryCode);
    }
    return 0;
}
