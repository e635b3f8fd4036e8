/*
 * Gives a space its snapshot origin once and records the node path in the space. A space that
 * already has one is left alone and counts as success.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/snapshot.h"

int SnapshotOriginCreateForSpace(SPACE_INFO *pSpace, const char *szDevice)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pSpace->snapshot_origin_device[0] != '\0')
        return 0;
    char szOut[128] = "";
    if (SnapshotOriginCreate(szDevice, pSpace->path, szOut, sizeof(szOut)) != 0)
        return -1;
    snprintf(pSpace->snapshot_origin_device, sizeof(pSpace->snapshot_origin_device), "%s", szOut);
    return 0;
}
