/*
 * Allows the snapshot origin on volumes only: 1 for SPACE_TYPE_VOLUME, 0 for other types and for
 * null input.
 */
#include <syslog.h>

#include "kest/vspace.h"

int SnapshotOrg_CanDo(const VSPACE_CANDO_INPUT *pIn)
{
    if (pIn == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return 0;
    }
    return pIn->spaceType == SPACE_TYPE_VOLUME ? 1 : 0;
}
