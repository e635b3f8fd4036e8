/*
 * Adds one layer to a space's stack. The layers above its place are unloaded, the new layer is
 * built on the device below, the hash is saved, and the upper layers are loaded again. szUnder
 * carries the lower device into the build, and szTop carries the result into the reload.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceCreate(SPACE_INFO *pSpace, uint32_t type, void *pConfig, char *szOut, int cbOut)
{
    if (pSpace == nullptr || !kvspace::IsOneLayer(type)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *szUuid = nullptr;
    KLIBSZHASH *pHash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(pSpace, &szUuid, &pHash) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // Asked before anything is unloaded, so a refusal leaves the stack untouched.
    if (KESTVirtualSpaceCanDo(pSpace, VSPACE_ACTION_CREATE, type, nullptr) != 1) {
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        return -1;
    }
    char szUnder[128];
    if (VSpaceLayersUnloadAbove(szUuid, pSpace, type, pHash, VSPACE_UNLOAD_REPORT_UNDER, szUnder, sizeof(szUnder)) !=
        0) {
        syslog(LOG_ERR, "%s:%d Failed to unload top layer of space type [%X] of space [%s]", KLIB_SRC, __LINE__, type,
               pSpace->device);
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    void *pStored = nullptr;
    // Without a configuration from the caller, the stored set is searched for this space's record.
    // pStored stays null otherwise, which keeps the caller's own configuration from being freed
    // below.
    if (pConfig == nullptr) {
        pStored = VSpaceLayerConfigGet(type);
        VSPACE_CONF_SEARCH_INPUT search = {szUuid, pSpace, pStored};
        pConfig = VSpaceLayerConfSearch(type, &search);
    }
    char szTop[128];
    int rc = VSpaceLayerCreateOne(type, szUnder, pSpace, pConfig, &pHash, szTop, sizeof(szTop));
    if (rc != 0) {
        // No new device exists after a failed build, so the device underneath becomes the base for
        // the reload.
        kvspace::DevCopy(szUnder, szTop, sizeof(szTop));
    } else if (KESTVirtualSpaceLayerSet(szUuid, pHash) != 0) {
        // The layer is already built at this point, so the reload still starts from szTop although
        // the call reports failure.
        rc = -1;
    } else if (VSpaceInfoDevFill(pHash, pSpace) != 0) {
        // Only logged: the layer is built and recorded, so rc stays 0.
        syslog(LOG_ERR, "%s:%d Failed to check space info of [%s]", KLIB_SRC, __LINE__, pSpace->path);
    }
    // The layers above come back also when the new one failed.
    kvspace::LayersReloadAbove(KLIB_SRC, type, szTop, szUuid, pSpace, pHash, szOut, cbOut);
    // Freed this late because pConfig may point into the stored set.
    VSpaceLayerConfigFree(type, pStored);
    KESTVirtualSpaceCommonInputFree(szUuid, pHash);
    if (rc != 0)
        KLIB_ERR(ERR_SYSTEM);
    return rc;
}
