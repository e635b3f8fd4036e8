/*
 * Stores one argument that later becomes an environment variable of the plug-ins. It needs the
 * hash made by KLIBCPluginInit, and refuses names that ArgNameOk rejects.
 */
#include "kest/plugin.h"

#include "kest/err.h"
#include "plugin_internal.h"

int KLIBCPluginSetArg(KLIBPLUGINCOMMONDATA *pData, const char *szName, const char *szValue)
{
    const unsigned int entryCode = KLIBCErrGet();
    int result = -1;
    if (pData != nullptr && kplugin::ArgNameOk(szName) && szValue != nullptr && pData->pArgHash != nullptr) {
        result = KLIBCSzHashSetValue(&pData->pArgHash, szName, szValue) < 0 ? -1 : 0;
    }
    if (KLIBCErrGet() != entryCode) {
        KLIB_ERR(entryCode);
    }
    return result;
}
