/*
 * Resizes the layers in the mask from the bottom up, so that a layer's turn comes after the masked
 * ones under it. The device of the highest layer handled is reported, or the space's own device
 * when the mask selects none.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceOnlineResize(SPACE_INFO *pSpace, uint32_t mask, KLIBSZHASH *pHash, char *szOut, int cbOut)
{
    if (pSpace == nullptr || pHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szLast = pSpace->device;
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row) {
        if ((row->type & mask) == 0)
            continue;
        char szUnder[128];
        if (VSpaceLayerUnderDevGet(row->type, pHash, szUnder, sizeof(szUnder)) != 0)
            return -1;
        VSPACE_RESIZE_INPUT in = {pSpace, szUnder};
        int rc = row->Resize != nullptr ? row->Resize(&in) : VSPACE_LAYER_NOT_APPLICABLE;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to online resize of flashcache on %s of space [%s]", KLIB_SRC, __LINE__,
                   szUnder, pSpace->device);
            KLIB_ERR(ERR_SYSTEM);
            // Layers further down that were already resized are not put back.
            return -1;
        }
        const char *szDev = KLIBCSzHashGetValue(pHash, row->name);
        // A layer in the mask must also be recorded in the hash, or the call fails.
        if (szDev == nullptr) {
            syslog(LOG_ERR, "%s:%d vspace [%s] is not alive in space [%s]", KLIB_SRC, __LINE__, row->name,
                   pSpace->device);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        // Points into the hash, which must stay unchanged until the copy below.
        szLast = szDev;
    }
    if (szOut != nullptr && cbOut >= 1)
        return kvspace::DevCopy(szLast, szOut, cbOut);
    return 0;
}
