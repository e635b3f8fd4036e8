/*
 * Brings up a layer for a space by loading it where its row allows that, and by creating it
 * otherwise. The row's hooks run in a fixed order: IsSupported, ConfSearch, CanDo, then Load or
 * Create. The new device name is stored in the hash under the row's name and, on request, copied
 * to szOut.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerLoadOrCreate(const VSPACE_LAYER_OP *pRow, const char *szUnder, SPACE_INFO *pSpace, const char *szUuid,
                            void *pConfig, KLIBSZHASH **ppHash, char *szOut, int cbOut)
{
    if (pRow == nullptr || szUnder == nullptr || pSpace == nullptr || szUuid == nullptr || ppHash == nullptr ||
        *ppHash == nullptr) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // CanDo is required because it picks the branch below; a row without it counts as unsupported.
    if (pRow->IsSupported == nullptr || pRow->IsSupported() == 0 || pRow->CanDo == nullptr) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        return -1;
    }
    void *pFound = nullptr;
    if (pRow->ConfSearch != nullptr) {
        // pConfig serves the search only; the later hooks receive what was found, or null.
        VSPACE_CONF_SEARCH_INPUT search = {szUuid, pSpace, pConfig};
        if (pRow->ConfSearch(&search, &pFound) == 0)
            pFound = nullptr;
    }
    char szNew[128] = "";
    int rc;
    VSPACE_CANDO_INPUT can = {pSpace->space_type, pFound, VSPACE_ACTION_LOAD, 0};
    // Loading is asked about first. If it is allowed and then fails, the call ends with -1; Create
    // runs only when CanDo refuses the load.
    if (pRow->CanDo(&can) != 0) {
        VSPACE_LOAD_INPUT in = {szUnder, pSpace, pFound};
        rc = pRow->Load != nullptr ? pRow->Load(&in, szNew) : VSPACE_LAYER_NOT_APPLICABLE;
        szNew[sizeof(szNew) - 1] = '\0';
        if (rc < 0 || szNew[0] == '\0') {
            syslog(LOG_ERR, "%s:%d Failed to load virtual space of space [%s], Try to create it.", KLIB_SRC, __LINE__,
                   pSpace->device);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    } else {
        // The same question again with only the action changed; a second refusal means access
        // denied.
        can.action = VSPACE_ACTION_CREATE;
        if (pRow->CanDo(&can) == 0) {
            KLIB_ERR(ERR_ACCESS_DENIED);
            return -1;
        }
        VSPACE_CREATE_INPUT in = {szUnder, pSpace, pFound};
        rc = pRow->Create != nullptr ? pRow->Create(&in, szNew) : VSPACE_LAYER_NOT_APPLICABLE;
        szNew[sizeof(szNew) - 1] = '\0';
        // A success code without a device name is turned into a failure, so no empty layer reaches
        // the hash.
        if (rc >= 0 && szNew[0] == '\0')
            rc = -1;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to create layer [%s] on device [%s] of space [%s], ret=%d", KLIB_SRC,
                   __LINE__, pRow->name, szUnder, pSpace->device, rc);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    if (KLIBCSzHashSetValue(ppHash, pRow->name, szNew) < 0) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The output buffer is optional; without one the name is found only in the hash.
    if (szOut != nullptr && cbOut > 0)
        return kvspace::DevCopy(szNew, szOut, cbOut);
    return 0;
}
