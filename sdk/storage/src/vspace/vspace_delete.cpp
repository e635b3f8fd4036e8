/*
 * Takes one layer out of a space's stack and loads the layers above it onto the device that
 * remains. szLayer is the device of the layer to remove and szUnder the one left below it. The
 * changed hash is saved only after the layer is really gone.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceDelete(SPACE_INFO *pSpace, uint32_t type, char *szOut, int cbOut)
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
    if (KESTVirtualSpaceCanDo(pSpace, VSPACE_ACTION_DELETE, type, nullptr) != 1) {
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        return -1;
    }
    // Nothing to take away: the stack stays as it is.
    if (KLIBCSzHashGetValue(pHash, VSpaceLayerNameGet(type)) == nullptr) {
        // The answer is the device of the present top layer, or the space's own device if none can
        // be given.
        int rc = 0;
        if (szOut != nullptr && cbOut >= 1 && VSpaceTopLayerDevGet(pHash, szOut, cbOut) != 0)
            rc = kvspace::DevCopy(pSpace->device, szOut, cbOut);
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        return rc;
    }
    char szLayer[128];
    // The unload reports the layer itself, not the device under it as in KESTVirtualSpaceCreate,
    // since that is the device to delete next.
    if (VSpaceLayersUnloadAbove(szUuid, pSpace, type, pHash, VSPACE_UNLOAD_REPORT_LAYER, szLayer, sizeof(szLayer)) !=
        0) {
        syslog(LOG_ERR, "%s:%d Failed to unload top layer of space type [%X] of space [%s]", KLIB_SRC, __LINE__, type,
               pSpace->device);
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    char szUnder[128];
    int rc = VSpaceLayerDeleteOne(type, szLayer, pSpace, &pHash, szUnder, sizeof(szUnder));
    // A layer that could not be deleted is taken as still standing, so the upper layers go back
    // onto its device.
    if (rc != 0)
        kvspace::DevCopy(szLayer, szUnder, sizeof(szUnder));
    else if (KESTVirtualSpaceLayerSet(szUuid, pHash) != 0)
        rc = -1;
    // Runs after a failure too, because the upper layers have already been unloaded.
    kvspace::LayersReloadAbove(KLIB_SRC, type, szUnder, szUuid, pSpace, pHash, szOut, cbOut);
    KESTVirtualSpaceCommonInputFree(szUuid, pHash);
    if (rc != 0)
        KLIB_ERR(ERR_SYSTEM);
    return rc;
}
