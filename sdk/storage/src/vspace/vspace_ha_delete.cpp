/*
 * Removes the replicated device of a space through the HA library. A library that cannot be used
 * counts as a failed removal too.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/vspace.h"

int HA_Delete(const VSPACE_DELETE_INPUT *pIn)
{
    syslog(LOG_DEBUG, "%s:%d HA_Delete.", KLIB_SRC, __LINE__);
    if (pIn == nullptr || pIn->space == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    if (KESTHASpaceDeleteDl(pIn->space) != 0) {
        // The input's device may be null here; the log then names the space's own.
        syslog(LOG_ERR, "%s:%d failed to remove drbd %s", KLIB_SRC, __LINE__,
               pIn->device != nullptr ? pIn->device : pIn->space->device);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
