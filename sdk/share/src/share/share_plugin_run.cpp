/*
 * Hands a share change to the plugins of one phase, with the shares' status, name and path and the
 * current result as arguments. The plugin data must be initialised beforehand, and the new share
 * needs a name and a path.
 */
#include "kest/err.h"
#include "kest/share.h"

int SharePluginRun(int phase, SHAREPLUGINDATA *pData)
{
    if (pData == nullptr || pData->common.fInit != 1) return -1;
    const KESTSHARE *pNew = pData->pNew;
    if (pNew == nullptr || pNew->szName == nullptr || pNew->szName[0] == '\0' || pNew->szPath == nullptr ||
        pNew->szPath[0] == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szStatus[32];
    KLIBPLUGINCOMMONDATA *pCommon = &pData->common;
    // Without an old share, as on a create, no ORIGIN_ argument is set here.
    if (const KESTSHARE *pOld = pData->pOld) {
        if (ShareStatusStrGet(pOld->status, szStatus, sizeof szStatus) != 0 ||
            KLIBCPluginSetArg(pCommon, "ORIGIN_SHARE_STATUS", szStatus) != 0 ||
            KLIBCPluginSetArg(pCommon, "ORIGIN_SHARE_NAME", pOld->szName) != 0 ||
            KLIBCPluginSetArg(pCommon, "ORIGIN_SHARE_PATH", pOld->szPath) != 0)
            return -1;
    }
    // The first failure ends the chain, so the action does not run with arguments lacking.
    if (ShareStatusStrGet(pNew->status, szStatus, sizeof szStatus) != 0 ||
        KLIBCPluginSetArg(pCommon, "SHARE_STATUS", szStatus) != 0 ||
        KLIBCPluginSetArg(pCommon, "SHARE_NAME", pNew->szName) != 0 ||
        KLIBCPluginSetArg(pCommon, "SHARE_PATH", pNew->szPath) != 0 ||
        KLIBCPluginSetArgInt(pCommon, "RESULT", pData->result) != 0)
        return -1;
    return KLIBCPluginAction(phase, pCommon);
}
