/*
 * Prepares the snapshot origin module for volume and iSCSI spaces. Other types succeed at once,
 * without the module being initialised.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"

int SnapshotOrg_Init(uint32_t spaceType)
{
    if (spaceType != SPACE_TYPE_VOLUME && spaceType != SPACE_TYPE_ISCSI)
        return 0;
    if (SnapshotOriginModuleInit() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init snapshot origin, [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
