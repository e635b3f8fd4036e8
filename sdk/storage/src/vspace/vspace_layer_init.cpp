/*
 * Starts a fresh layer hash for a space, holding just its path as REFERENCE and its device as
 * SPACE.
 */
#include "kest/err.h"
#include "kest/vspace.h"

int KESTVirtualSpaceLayerInit(SPACE_INFO *pSpace, KLIBSZHASH **ppHash)
{
    if (pSpace == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Drops whatever layers the hash held before.
    KLIBCSzHashClear(*ppHash);
    if (KLIBCSzHashSetValue(ppHash, "REFERENCE", pSpace->path) < 0 ||
        KLIBCSzHashSetValue(ppHash, "SPACE", pSpace->device) < 0)
        return -1;
    return 0;
}
