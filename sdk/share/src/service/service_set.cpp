#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/volume.h"
#include "kestshare/service_volume.h"
#include "share_move_internal.h"

int KESTServiceSet(int id, const char *szVolPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szVolPath) || !KLIB_ARG_OK(0 != *szVolPath)) return -1;
    if (!kservice::VolumeArgOk(szVolPath)) {
        syslog(LOG_ERR, "%s:%d Bad volume path %s for service id = %d", KLIB_SRC, __LINE__, szVolPath, id);
        return -1;
    }
    KESTSERVICEINFO info{};
    if (KESTServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to Get info of service id = %d: VolPath = %s", KLIB_SRC, __LINE__,
               KLIBCErrGet(), id, szVolPath);
        return -1;
    }
    // A service already linked moves only to another volume; one without a
    // link is linked where it is placed.
    const bool linked = info.isLinkValid == 1;
    const bool move = linked && std::strcmp(info.szVolume, szVolPath) != 0;
    const bool setLink = !linked || move;

    char szPath[PATH_MAX];
    bool present = false;
    int n = -1;
    if (info.shareType != KEST_SERVICE_SHARE_NORMAL && info.shareType != KEST_SERVICE_SHARE_DATABASE &&
        info.shareType != KEST_SERVICE_SHARE_HIDDEN) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d Error share type for service = %d", KLIB_SRC, __LINE__, id);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (info.shareType == KEST_SERVICE_SHARE_NORMAL && KESTShareGet(info.szName, &pShare) == 0 && pShare != nullptr) {
        // The share may live on another volume: the link follows the share.
        n = std::snprintf(szPath, sizeof szPath, "%s", pShare->szPath);
        present = true;
    } else {
        char rel[PATH_MAX];
        if (ServiceSharePathGet(&info, rel, sizeof rel) != 0) {
            KESTShareFree(pShare);
            return -1;
        }
        n = std::snprintf(szPath, sizeof szPath, "%s/%s", szVolPath, rel);
    }
    KESTShareFree(pShare);
    if (n < 0 || size_t(n) >= sizeof szPath) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Folders are made with their parents: on a volume that is not mounted
    // they would land on the system partition below its mount point.
    KESTVOLINFO vol{};
    if (KESTMountVolInfoGet(szVolPath, &vol) != 0 || vol.mounted != 1) {
        KLIB_ERR(ERR_VOLUME_INFO);
        syslog(LOG_ERR, "%s:%d Volume %s of service id = %d is not mounted", KLIB_SRC, __LINE__, szVolPath, id);
        return -1;
    }
    if (info.shareType != KEST_SERVICE_SHARE_NORMAL) {
        // One reached through a link is none of the volume's: it goes to the
        // folder maker, which refuses the link.
        struct stat st;
        present = kshmove::PathOk(szPath) && stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
    }
    // A folder to be moved in is made by the move itself, so that a failed
    // move leaves nothing behind on the new volume.
    const bool movesFolder = move && info.shareType != KEST_SERVICE_SHARE_NORMAL;
    if (!present && !movesFolder && KESTServiceVolumeSet(&info, szPath) != 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to KESTServiceVolumeSet : VolPath = %s , szVol=%s", KLIB_SRC, __LINE__,
               KLIBCErrGet(), szPath, szVolPath);
        return -1;
    }
    if (move && KESTServiceVolumeChange(&info, szVolPath) != 0) return -1;
    if (setLink && KESTServiceLinkSet(id, szPath) != 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to Set link for sharename = %s", KLIB_SRC, __LINE__, KLIBCErrGet(),
               info.szName);
        return -1;
    }
    return 0;
}
