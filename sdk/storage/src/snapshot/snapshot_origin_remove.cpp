/*
 * Removes a volume's origin through dmsetup, but only if the given device path is the one derived
 * from the volume path.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "snapshot_internal.h"

int SnapshotOriginRemove(const char *szVolumePath, const char *szOriginDevice)
{
    char *szName = SnapshotOriginNameGet(szVolumePath);
    char *szPath = SnapshotOriginDevPathGet(szVolumePath);
    int rc = -1;
    // Only the origin this volume would have: another volume's stays.
    if (szName != nullptr && szPath != nullptr && szOriginDevice != nullptr && strcmp(szPath, szOriginDevice) == 0)
        rc = ksnap::DmRun({"remove", szName}, nullptr) ? 0 : -1;
    // A missing or unparsable argument reports bad parameters; a path mismatch and a failed
    // dmsetup both report a system error.
    if (rc != 0)
        KLIB_ERR(szName != nullptr && szPath != nullptr && szOriginDevice != nullptr ? ERR_SYSTEM
                                                                                     : ERR_BAD_PARAMETERS);
    SnapshotOriginNameFree(szName);
    SnapshotOriginNameFree(szPath);
    return rc;
}
