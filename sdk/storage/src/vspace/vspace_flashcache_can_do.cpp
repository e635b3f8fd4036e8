/*
 * Gives the cache layer's answer to a permission check, which is no for space types other than
 * volume and iSCSI.
 */
#include <syslog.h>

#include "kest/vspace.h"

int FlashCache_CanDo(const VSPACE_CANDO_INPUT *pIn)
{
    if (pIn == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return 0;
    }
    if (pIn->spaceType != SPACE_TYPE_VOLUME && pIn->spaceType != SPACE_TYPE_ISCSI)
        return 0;
    // Tested before the stored configuration, since a cache being created may have none yet.
    if (pIn->create != 0)
        return 1;
    // Create, load and action 4 need the space's stored configuration.
    if (pIn->action == 0 || pIn->action == 2 || pIn->action == 4)
        return pIn->config != nullptr ? 1 : 0;
    return 1;
}
