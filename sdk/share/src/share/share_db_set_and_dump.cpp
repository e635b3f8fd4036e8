/*
 * Stores one share record as forbidden, writes smb.conf from the store, then reloads the file
 * services.
 */
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/service.h"
#include "kest/share.h"
#include "share/share_set_internal.h"

int ShareDBSetAndDump(KESTSHAREDB *pDb, KESTSHARE *pShare, const char *szOldName)
{
    if (pDb == nullptr || pShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The caller's own record is changed, and keeps the flag even when storing fails.
    pShare->status |= KEST_SHARE_ST_FORBIDDEN;
    if (kshareset::Store(pDb, szOldName, pShare) != 0 || kshareset::Dump(pDb) != 0) return -1;
    KPlatSleep(1);
    ServiceFileServicesReload();
    return 0;
}
