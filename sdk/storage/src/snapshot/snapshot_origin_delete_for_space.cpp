/*
 * Removes a space's snapshot origin and clears the recorded path only after removal succeeds, so a
 * failed call can be repeated. No recorded origin counts as success.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"

int SnapshotOriginDeleteForSpace(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr || pSpace->snapshot_origin_device[0] == '\0')
        return 0;
    if (SnapshotOriginRemove(pSpace->path, pSpace->snapshot_origin_device) != 0) {
        syslog(LOG_ERR, "%s:%d Deleting snapshot-origin of %s fail\n", KLIB_SRC, __LINE__, pSpace->device);
        return -1;
    }
    pSpace->snapshot_origin_device[0] = '\0';
    return 0;
}
