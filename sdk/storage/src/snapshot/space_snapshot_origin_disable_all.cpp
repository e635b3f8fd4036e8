/*
 * Disables the snapshot origin on each volume in turn. A volume that fails is logged and the rest
 * still get their turn; only a failed enumeration makes the call return -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"

int KESTSpaceSnapshotOriginDisableAll(void)
{
    SPACE_INFO *pList = nullptr;
    if (KESTSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &pList) < 0) {
        syslog(LOG_ERR, "%s:%d Space enumeration fail\n", KLIB_SRC, __LINE__);
        return -1;
    }
    for (SPACE_INFO *p = pList; p != nullptr; p = p->next)
        if (KESTSpaceSnapshotOriginDisable(p) != 0)
            syslog(LOG_ERR, "%s:%d failed to delete snapshot_origin on [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   p->path, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    KESTSpaceInfoListFree(pList);
    return 0;
}
