/*
 * Reloads the space's snapshot origin on the device under it, which is how the origin follows a
 * new size. A negative result is logged and returned as -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"

int SnapshotOrg_Resize(const VSPACE_RESIZE_INPUT *pIn)
{
    if (pIn == nullptr || pIn->space == nullptr || pIn->device == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (SnapshotOriginReload(pIn->space, pIn->device) < 0) {
        syslog(LOG_ERR, "%s:%d failed to update size on %s", KLIB_SRC, __LINE__, pIn->device);
        return -1;
    }
    return 0;
}
