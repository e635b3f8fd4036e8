/*
 * Adds the snapshot-origin layer to one space by handing it to the virtual space code. The error
 * is logged here with its recorded place, and the caller gets only -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"

int KESTSpaceSnapshotOriginEnable(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KESTVirtualSpaceCreate(pSpace, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, nullptr, 0) != 0) {
        syslog(LOG_ERR, "%s:%d failed to create snapshot-origin on [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               pSpace->path, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
