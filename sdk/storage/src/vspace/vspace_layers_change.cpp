/*
 * Tells the layers in the mask about a change of the space's uuid or reference, bottom row first.
 * Rows without a Change operation are passed over. A failure is logged and the other layers still
 * run, so the result is 0 regardless.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayersChange(SPACE_INFO *pSpace, uint32_t flags, const char *szNewReference, const char *szOldUuid,
                       const char *szNewUuid, uint32_t mask)
{
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row) {
        if ((row->type & mask) == 0 || row->Change == nullptr)
            continue;
        VSPACE_CHANGE_INPUT in = {flags, pSpace, szOldUuid, szNewUuid, szNewReference};
        int rc = row->Change(&in);
        if (rc < 0 && rc != VSPACE_LAYER_NOT_APPLICABLE)
            syslog(LOG_ERR, "%s:%d Failed to change on vspace [%s] of space [%s]", KLIB_SRC, __LINE__, row->name,
                   pSpace != nullptr ? pSpace->path : "");
    }
    return 0;
}
