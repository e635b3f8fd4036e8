/*
 * Creates one layer of a space on top of the device szUnder, using the Create hook of its table
 * row. The new device name then goes to LayerRecord with the caller's hash and output buffer, so
 * nothing is recorded after a failed creation.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerCreateOne(uint32_t type, const char *szUnder, SPACE_INFO *pSpace, void *pConfig, KLIBSZHASH **ppHash,
                         char *szOut, int cbOut)
{
    if (pSpace == nullptr || szUnder == nullptr || ppHash == nullptr || *ppHash == nullptr || szOut == nullptr ||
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
    char szNew[128] = "";
    VSPACE_CREATE_INPUT in = {szUnder, pSpace, pConfig};
    // Without a hook szNew stays empty, so the check below fails the call even if this code were
    // not negative.
    int rc = row->Create != nullptr ? row->Create(&in, szNew) : VSPACE_LAYER_NOT_APPLICABLE;
    // Ends the text even if the hook filled all 128 bytes.
    szNew[sizeof(szNew) - 1] = '\0';
    // A layer without a device would be recorded as an empty layer.
    if (rc >= 0 && szNew[0] == '\0')
        rc = -1;
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create layer on device [%s] of space [%s], ret=%d", KLIB_SRC, __LINE__,
               szUnder, pSpace->device, rc);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return kvspace::LayerRecord(row, pSpace, szNew, ppHash, szOut, cbOut);
}
