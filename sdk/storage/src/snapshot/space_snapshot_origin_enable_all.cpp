/*
 * Switches snapshot origins on for the system: the setting is stored first, then each volume gets
 * its origin. If the setting, the enumeration or every volume fails, the setting goes back to
 * "no".
 */
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/snapshot.h"

int KESTSpaceSnapshotOriginEnableAll(void)
{
    SPACE_INFO *pList = nullptr;
    if (KLIBCINFOSetKeyValue("enable_snapshot_origin", "yes") != 0) {
        syslog(LOG_ERR, "%s:%d failed to set key value [%s] to yes", KLIB_SRC, __LINE__, "enable_snapshot_origin");
    } else if (KESTSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &pList) < 0) {
        syslog(LOG_ERR, "%s:%d Space enumeration fail\n", KLIB_SRC, __LINE__);
    } else {
        int ok = 0, failed = 0;
        // Each volume is tried; one that fails does not hold back the others.
        for (SPACE_INFO *p = pList; p != nullptr; p = p->next) {
            if (KESTSpaceSnapshotOriginEnable(p) == 0) {
                ++ok;
            } else {
                ++failed;
                syslog(LOG_ERR, "%s:%d failed to create snapshot-origin on [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                       p->path, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            }
        }
        // One success is enough: 1 created and 2 failed keeps "yes" and returns 0, while 0 created
        // and 2 failed rolls back. With no volumes, failed is 0 and that is success too.
        if (failed == 0 || ok > 0) {
            KESTSpaceInfoListFree(pList);
            return 0;
        }
    }
    if (KLIBCINFOSetKeyValue("enable_snapshot_origin", "no") != 0)
        syslog(LOG_ERR, "%s:%d failed to set key value [%s] to no", KLIB_SRC, __LINE__, "enable_snapshot_origin");
    KESTSpaceInfoListFree(pList);
    return -1;
}
