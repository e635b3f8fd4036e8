/*
 * Answers whether an action may be done on a layer type of a space: 1 for yes, 0 for no, -1 only
 * for a null space. The layer's own table row is asked first, with the space's configuration
 * record if one is found. The mask of layers the space has then decides the rest, and also the
 * hint returned through pNeedLayers.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

namespace {

// The layer's own answer: 1, or 0 with the error record set.
int RowAllows(const VSPACE_LAYER_OP *row, SPACE_INFO *pSpace, const char *szUuid, uint32_t action)
{
    // The configuration set stays loaded until CanDo has run, because the record found in it is
    // handed to that call.
    void *pConfig = row->ConfigGet != nullptr ? row->ConfigGet() : nullptr;
    void *pFound = nullptr;
    if (pConfig != nullptr && row->ConfSearch != nullptr) {
        VSPACE_CONF_SEARCH_INPUT search = {szUuid, pSpace, pConfig};
        if (row->ConfSearch(&search, &pFound) == 0)
            pFound = nullptr;
    }
    int allowed = 1;
    // A missing IsSupported or CanDo callback counts as a refusal, while missing configuration
    // callbacks just leave the record null.
    if (row->IsSupported == nullptr || row->IsSupported() == 0) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        allowed = 0;
    } else {
        VSPACE_CANDO_INPUT in = {pSpace->space_type, pFound, action, action == VSPACE_ACTION_CREATE ? 1u : 0u};
        if (row->CanDo == nullptr || row->CanDo(&in) == 0) {
            KLIB_ERR(ERR_ACCESS_DENIED);
            allowed = 0;
        }
    }
    if (pConfig != nullptr && row->ConfigFree != nullptr)
        row->ConfigFree(pConfig);
    return allowed;
}

}  // namespace

int KESTVirtualSpaceCanDo(SPACE_INFO *pSpace, uint32_t action, uint32_t type, uint32_t *pNeedLayers)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *szUuid = nullptr;
    if (KESTVirtualSpaceCommonInputGet(pSpace, &szUuid, nullptr) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get space info [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        KLIB_ERR(ERR_SYSTEM);
        return 0;
    }
    // Types 0 and 7 have no single row to ask, so for them the mask alone decides.
    if (type != 0 && type != 7) {
        const VSPACE_LAYER_OP *row = VSpaceLayerOpGet(type);
        if (row == nullptr) {
            free(szUuid);
            KLIB_ERR(ERR_DEVICE_NOT_FOUND);
            return 0;
        }
        if (RowAllows(row, pSpace, szUuid, action) == 0) {
            free(szUuid);
            return 0;
        }
    }
    free(szUuid);
    uint32_t mask = 0;
    if (KESTVirtualSpaceLayerNumGet(pSpace, &mask) != 0) {
        KLIB_ERR(ERR_SYSTEM);
        return 0;
    }
    // With mask 3, type 2 is present and type 4 is other; with an empty mask both are false.
    const bool present = mask > 0 && (type & mask) != 0;
    const bool other = mask > 0 && (type & mask) == 0;
    int result = 1;
    uint32_t need = 0;
    switch (action) {
    // These actions pass only on an empty mask; the two refusals differ just in the error
    // recorded.
    case 0: case 2: case 5: case 7: case 8:
        if (other) {
            KLIB_ERR(ERR_LAYER_EXISTS);
            result = 0;
        } else if (present) {
            KLIB_ERR(ERR_NOT_ALLOWED);
            result = 0;
        } else {
            need = 1;
        }
        break;
    case 1: case 3: case 6: case 9:
        need = mask > 0 ? 1 : 0;
        break;
    case 4:
        result = present ? 1 : 0;
        need = 1;
        break;
    // Resizing is not refused here; need becomes 1 when the present layers cannot be resized as
    // they stand.
    case 10:
        need = mask > 0 && VSpaceLayerCanResize(mask) == 0 ? 1 : 0;
        break;
    case 11:
        break;
    default:
        syslog(LOG_ERR, "%s:%d bad action (%d) [%s]", KLIB_SRC, __LINE__, int(action), pSpace->device);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // The early returns above leave *pNeedLayers unwritten, so a caller must not read it after
    // every 0.
    if (pNeedLayers != nullptr)
        *pNeedLayers = need;
    return result;
}
