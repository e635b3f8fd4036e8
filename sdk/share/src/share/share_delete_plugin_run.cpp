/*
 * Passes a share deletion to the plug-ins as named arguments, then runs the given phase.
 * KESTShareDelete calls it before and after the work with the same data, so the second run sends
 * the updated records, codes and result. An argument that cannot be set ends the call before the
 * action.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/share.h"

int ShareDeletePluginRun(int phase, SHAREDELETEPLUGINDATA *pData)
{
    if (pData == nullptr || pData->common.fInit != 1 || pData->ppShares == nullptr || pData->pCoreErrors == nullptr ||
        pData->nItems < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBPLUGINCOMMONDATA *pCommon = &pData->common;
    if (KLIBCPluginSetArgInt(pCommon, "NITEMS", pData->nItems) != 0 ||
        KLIBCPluginSetArgInt(pCommon, "CLEAN_DATA", pData->cleanData) != 0)
        return -1;
    for (int i = 0; i < pData->nItems; ++i) {
        const KESTSHARE *p = pData->ppShares[i];
        // A skipped item keeps its number: with three items and the second null, the names end in
        // _1 and _3.
        if (p == nullptr) continue;
        char key[32], status[32], code[16];
        if (ShareStatusStrGet(p->status, status, sizeof status) != 0) return -1;
        std::snprintf(code, sizeof code, "0x%04X", pData->pCoreErrors[i]);
        const struct {
            const char *fmt, *value;
        } args[] = {{"SHARE_NAME_%d", p->szName},
                    {"SHARE_PATH_%d", p->szPath != nullptr ? p->szPath : ""},
                    {"SHARE_STATUS_%d", status},
                    {"SHARE_OP_RESULT_%d", code}};
        for (const auto &a : args) {
            std::snprintf(key, sizeof key, a.fmt, i + 1);
            if (KLIBCPluginSetArg(pCommon, key, a.value) != 0) return -1;
        }
    }
    // In phase 4 this is still the zero from calloc, as the deletion has not run yet.
    if (KLIBCPluginSetArgInt(pCommon, "RESULT", pData->result) != 0) return -1;
    return KLIBCPluginAction(phase, pCommon);
}
