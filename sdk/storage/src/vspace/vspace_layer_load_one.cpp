/*
 * Brings up one existing layer of a space on the device szUnder, using the Load hook of its table
 * row. The resulting device name goes to LayerRecord, as it does after a creation in
 * VSpaceLayerCreateOne.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerLoadOne(uint32_t type, SPACE_INFO *pSpace, const char *szUnder, void *pConfig, KLIBSZHASH **ppHash,
                       char *szOut, int cbOut)
{
    // szOut and cbOut are not checked here, unlike in VSpaceLayerCreateOne; they are passed on as
    // given.
    if (pSpace == nullptr || szUnder == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters, space(%s), under(%s), hash(%s), hash content(%s)", KLIB_SRC, __LINE__,
               pSpace != nullptr ? "Not NULL" : "NULL", szUnder != nullptr ? "Not NULL" : "NULL",
               ppHash != nullptr ? "Not NULL" : "NULL",
               ppHash != nullptr && *ppHash != nullptr ? "Not NULL" : "NULL");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(type);
    if (row == nullptr) {
        KLIB_ERR(ERR_DEVICE_NOT_FOUND);
        return -1;
    }
    char szNew[128] = "";
    VSPACE_LOAD_INPUT in = {szUnder, pSpace, pConfig};
    int rc = row->Load != nullptr ? row->Load(&in, szNew) : VSPACE_LAYER_NOT_APPLICABLE;
    szNew[sizeof(szNew) - 1] = '\0';
    // An empty name fails like a negative code, which also covers a row without a Load hook.
    if (rc < 0 || szNew[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Failed to load [%s] on [%s]", KLIB_SRC, __LINE__, row->name, szUnder);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return kvspace::LayerRecord(row, pSpace, szNew, ppHash, szOut, cbOut);
}
