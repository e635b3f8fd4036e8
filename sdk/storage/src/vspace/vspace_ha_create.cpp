/*
 * Creates the replicated device of a space on top of the given device, then writes its name to
 * szOut. Both steps go through the HA library, loaded on demand.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int HA_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128])
{
    syslog(LOG_DEBUG, "%s:%d HA_Create.", KLIB_SRC, __LINE__);
    if (pIn == nullptr || pIn->space == nullptr || pIn->device == nullptr || szOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    if (KESTHASpaceCreateDl(pIn->space, pIn->device) < 0) {
        syslog(LOG_ERR, "%s:%d failed to create drbd %s", KLIB_SRC, __LINE__, pIn->device);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // If only this lookup fails, -1 is returned although the device has been created.
    return kvspace::HaDrbdNameGet(KLIB_SRC, pIn->space, pIn->device, szOut);
}
