/*
 * Keeps a service on the volume recorded for it while its link is valid, otherwise asks
 * KESTServiceNewVolumeDecide for one, and hands the result to KESTServiceSet. A failure at any
 * step returns -1.
 */
#include <climits>
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"

int KESTServiceShareSet(int id)
{
    KESTSERVICEINFO info{};
    if (KESTServiceSettingGet(id, &info) < 0) return -1;
    char szVolume[PATH_MAX];
    if (info.isLinkValid == 1)
        std::snprintf(szVolume, sizeof szVolume, "%s", info.szVolume);
    else if (KESTServiceNewVolumeDecide(&info, szVolume, sizeof szVolume) < 1)
        return -1;
    if (KESTServiceSet(id, szVolume) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set service share %s: volume = %s", KLIB_SRC, __LINE__, info.szName,
               szVolume);
        return -1;
    }
    return 0;
}
