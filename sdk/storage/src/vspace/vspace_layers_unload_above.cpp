/*
 * Unloads the recorded layers above a given type, from the top down, and reports a device chosen
 * by mode. The hash is only read, so the unloaded layers stay listed in it and
 * VSpaceLayersLoadAbove can bring them back.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayersUnloadAbove(const char *szUuid, SPACE_INFO *pSpace, uint32_t type, KLIBSZHASH *pHash, uint32_t mode,
                            char *szOut, int cbOut)
{
    if (szUuid == nullptr || pSpace == nullptr || pHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *table = kvspace::LayerTable();
    char szCurrent[128];
    // This stays the answer when neither report mode is given, or when the type has no entry and
    // the loop runs through all the rows.
    if (kvspace::DevCopy(pSpace->device, szCurrent, sizeof(szCurrent)) != 0)
        return -1;
    for (int i = kvspace::LayerRowCount() - 1; i >= 0; --i) {
        const VSPACE_LAYER_OP *row = &table[i];
        const char *szDev = KLIBCSzHashGetValue(pHash, row->name);
        if (szDev == nullptr)
            continue;
        if (row->type == type) {
            // One mode reports the device beneath the given layer, the other the layer's own
            // device.
            if (mode == VSPACE_UNLOAD_REPORT_UNDER) {
                if (VSpaceLayerUnderDevGet(type, pHash, szCurrent, sizeof(szCurrent)) != 0)
                    return -1;
            } else if (mode == VSPACE_UNLOAD_REPORT_LAYER) {
                if (kvspace::DevCopy(szDev, szCurrent, sizeof(szCurrent)) != 0)
                    return -1;
            }
            // The given layer itself stays up, and so does everything under it.
            break;
        }
        VSPACE_UNLOAD_INPUT in = {szDev, pSpace};
        int rc = row->UnLoad != nullptr ? row->UnLoad(&in) : VSPACE_LAYER_NOT_APPLICABLE;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to unload layer [%s] on [%s/%s]", KLIB_SRC, __LINE__, row->name,
                   pSpace->device, szUuid);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    if (szOut != nullptr && cbOut > 0)
        return kvspace::DevCopy(szCurrent, szOut, cbOut);
    return 0;
}
