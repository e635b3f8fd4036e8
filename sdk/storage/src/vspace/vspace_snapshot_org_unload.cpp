/*
 * Removes the snapshot origin of a space. The space alone selects what is removed; the device only
 * serves the log line, so it may be null and the space's path is logged instead.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"

int SnapshotOrg_UnLoad(const VSPACE_UNLOAD_INPUT *pIn)
{
    if (pIn == nullptr || pIn->space == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (SnapshotOriginDeleteForSpace(pIn->space) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove snapshot-origin %s", KLIB_SRC, __LINE__,
               pIn->device != nullptr ? pIn->device : pIn->space->path);
        return -1;
    }
    return 0;
}
