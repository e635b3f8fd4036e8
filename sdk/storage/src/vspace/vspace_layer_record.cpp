/*
 * Puts a layer's device into the space's hash, together with the REFERENCE and SPACE items, and
 * copies the device name out when the caller gave a buffer.
 */
#include "kest/err.h"
#include "vspace_internal.h"

namespace kvspace {

int LayerRecord(const VSPACE_LAYER_OP *pRow, SPACE_INFO *pSpace, const char *szDev, KLIBSZHASH **ppHash, char *szOut,
                int cbOut)
{
    if (KLIBCSzHashSetValue(ppHash, "REFERENCE", pSpace->path) < 0 ||
        KLIBCSzHashSetValue(ppHash, "SPACE", pSpace->device) < 0 ||
        KLIBCSzHashSetValue(ppHash, pRow->name, szDev) < 0) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (szOut != nullptr && cbOut > 0)
        return DevCopy(szDev, szOut, cbOut);
    return 0;
}

}  // namespace kvspace
