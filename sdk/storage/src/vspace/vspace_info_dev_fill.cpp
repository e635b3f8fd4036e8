#include <cstdio>

#include "kest/vspace.h"

int VSpaceInfoDevFill(KLIBSZHASH *pHash, SPACE_INFO *pSpace)
{
    char szDev[sizeof(pSpace->top_layer_device)];
    // Each field keeps what it had when its layer is absent.
    if (VSpaceTopLayerDevGet(pHash, szDev, sizeof(szDev)) == 0)
        snprintf(pSpace->top_layer_device, sizeof(pSpace->top_layer_device), "%s", szDev);
    if (VSpaceLayerDevGet(pHash, VSPACE_LAYER_SNAPSHOT_ORG, szDev, sizeof(szDev)) == 0)
        snprintf(pSpace->snapshot_origin_device, sizeof(pSpace->snapshot_origin_device), "%s", szDev);
    return 0;
}
