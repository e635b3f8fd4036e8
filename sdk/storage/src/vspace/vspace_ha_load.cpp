/*
 * Loading only looks up the name of the replicated device and writes it to szOut; nothing is
 * created, unlike in HA_Create.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int HA_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128])
{
    syslog(LOG_DEBUG, "%s:%d HA_Load.", KLIB_SRC, __LINE__);
    if (pIn == nullptr || pIn->space == nullptr || pIn->device == nullptr || szOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    return kvspace::HaDrbdNameGet(KLIB_SRC, pIn->space, pIn->device, szOut);
}
