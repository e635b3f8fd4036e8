/*
 * Turns a volume path into its origin name: "/volume2" gives "vol2-origin", a bad path null.
 */
#include "kest/snapshot.h"
#include "kest/str.h"
#include "snapshot_internal.h"

char *SnapshotOriginNameGet(const char *szVolumePath)
{
    int n = ksnap::VolumeNumber(szVolumePath);
    if (n < 1)
        return nullptr;
    return KLIBCStrGet("vol%d-origin", n);
}
