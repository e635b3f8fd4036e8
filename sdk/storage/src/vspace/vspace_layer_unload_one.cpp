/*
 * Unloads a single layer, drops it from the hash and reports the device that is now on top of what
 * remains below it.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerUnloadOne(uint32_t type, const char *szLayerDev, SPACE_INFO *pSpace, KLIBSZHASH **ppHash, char *szOut,
                         int cbOut)
{
    if (pSpace == nullptr || szLayerDev == nullptr || ppHash == nullptr || *ppHash == nullptr || szOut == nullptr ||
        cbOut <= 0) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(type);
    if (row == nullptr) {
        KLIB_ERR(ERR_DEVICE_NOT_FOUND);
        return -1;
    }
    VSPACE_UNLOAD_INPUT in = {szLayerDev, pSpace};
    int rc = row->UnLoad != nullptr ? row->UnLoad(&in) : VSPACE_LAYER_NOT_APPLICABLE;
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to unload [%s] of [%s]", KLIB_SRC, __LINE__, szLayerDev, pSpace->device);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // Done only after the unload succeeded, so a layer that failed stays recorded. The lookup
    // below finds its place by type and does not need the key.
    KLIBCSzHashRemoveKey(*ppHash, row->name);
    return VSpaceLayerUnderDevGet(type, *ppHash, szOut, cbOut);
}
