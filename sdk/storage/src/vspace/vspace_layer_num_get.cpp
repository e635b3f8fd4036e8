/*
 * Collects the type bits of the layers recorded for a space. It fetches the space's parsed entry
 * as a hash, then tests every table row's name as a key.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceLayerNumGet(SPACE_INFO *pSpace, uint32_t *pMask)
{
    if (pSpace == nullptr || pMask == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZHASH *pHash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(pSpace, nullptr, &pHash) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // Gathered locally, so *pMask is written only on success.
    uint32_t mask = 0;
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if (KLIBCSzHashGetValue(pHash, row->name) != nullptr)
            mask |= row->type;
    KESTVirtualSpaceCommonInputFree(nullptr, pHash);
    *pMask = mask;
    return 0;
}
