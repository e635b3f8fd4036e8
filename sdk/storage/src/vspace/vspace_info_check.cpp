/*
 * Refreshes the top-layer and snapshot-origin devices of a space from its line in the layer status
 * file.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/vspace.h"

int KESTVirtualSpaceInfoCheck(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr)
        return 0;
    // Cleared first because VSpaceInfoDevFill leaves a field alone when its layer is absent; stale
    // names would survive otherwise.
    pSpace->top_layer_device[0] = '\0';
    pSpace->snapshot_origin_device[0] = '\0';
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list, [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // With a null uuid the lookup goes by the SPACE device.
    VSPACE_LAYER_KEY key = {nullptr, pSpace->device};
    int rc = 0;
    if (KESTVirtualSpaceLayerGet(VSPACE_LAYER_STATUS_FILE, &key, &pHash, nullptr) != 0) {
        rc = KLIBCErrGet() == ERR_NOT_FOUND ? 0 : -1;  // no line: no layers
    } else if (VSpaceInfoDevFill(pHash, pSpace) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to fill virtual space [%s]", KLIB_SRC, __LINE__, pSpace->device);
        rc = -1;
    }
    KLIBCSzHashFree(pHash);
    return rc;
}
