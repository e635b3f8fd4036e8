/*
 * Finds the mount path of the volume that already holds a service's data. The share type picks the
 * way: a normal share is looked up by its share name, while a hidden or database folder is
 * searched for on the volumes themselves by ServiceDataScan. A caller may hand in a volume list,
 * which only the scan uses; without one the scan enumerates its own. A negative result is logged
 * with the share name and passed on unchanged.
 */
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kest/volume.h"
#include "kestshare/service_volume.h"

namespace {

// The first mounted, writable volume of an allowed class and file system that
// holds relPath as a folder (a link there is not the service's folder): 1
// with its mount path in szBuf, 0 none, -1.
int ServiceDataScan(const KESTVOLINFOLIST *pList, const char *relPath, char *szBuf, int cbBuf,
                    uint32_t classMask, uint32_t excludeMask)
{
    if (relPath == nullptr || *relPath == '\0' || szBuf == nullptr || cbBuf < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A mask of 0 would match no volume in the class test below, so it stands for internal
    // volumes.
    if (classMask == 0) classMask = KEST_VOLUME_CLASS_INTERNAL;
    // pOwn stays null when the caller passed a list, so the free at the end never touches the
    // caller's nodes.
    KESTVOLINFOLIST *pOwn = pList == nullptr ? KESTMountVolAllEnum(0, classMask) : nullptr;
    int ret = 0;
    for (const KESTVOLINFOLIST *n = pList != nullptr ? pList : pOwn; n != nullptr; n = n->next) {
        const KESTVOLINFO &v = n->info;
        if (v.mounted != 1 || v.writable != 1 || (uint32_t(v.volClass) & classMask) == 0 ||
            kservice::ServiceVolumeFsExcluded(v.fsType, excludeMask) != 0)
            continue;
        char szPath[PATH_MAX];
        const int len = std::snprintf(szPath, sizeof szPath, "%s/%s", v.mountPath, relPath);
        struct stat st;
        // A path that was cut short could name another folder, so a volume whose joined path does
        // not fit is skipped, not tested.
        if (len < 0 || size_t(len) >= sizeof szPath || lstat(szPath, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The first match ends the scan, whatever ServiceVolumeAnswer returns; no later volume is
        // tried.
        ret = kservice::ServiceVolumeAnswer(v.mountPath, szBuf, cbBuf);
        break;
    }
    KESTMountVolInfoListFree(pOwn);
    return ret;
}

} // namespace

int KESTServiceDataSearch(const KESTVOLINFOLIST *pList, const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf)
{
    if (pInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int ret;
    switch (pInfo->shareType) {
    case KEST_SERVICE_SHARE_NORMAL:
        ret = KESTServiceVolumeGetByShare(pInfo->szShareName, szBuf, cbBuf);
        if (ret < 0)
            syslog(LOG_ERR, "%s(%d)[%X] Failed to Get Volume by Share path for service: share name = %s", KLIB_SRC,
                   __LINE__, KLIBCErrGet(), pInfo->szShareName);
        return ret;
    case KEST_SERVICE_SHARE_HIDDEN:
    case KEST_SERVICE_SHARE_DATABASE:
        ret = ServiceDataScan(pList, pInfo->szShareName, szBuf, cbBuf, pInfo->volumeClassMask,
                              pInfo->fsExcludeMask);
        if (ret < 0)
            syslog(LOG_ERR, "%s(%d)[%X] Failed to Get Volume by Scan all volumes for service: share name = %s",
                   KLIB_SRC, __LINE__, KLIBCErrGet(), pInfo->szShareName);
        return ret;
    default:
        syslog(LOG_ERR, "%s(%d)[%X] Bad Share type %d for service: share name = %s", KLIB_SRC, __LINE__,
               KLIBCErrGet(), pInfo->shareType, pInfo->szShareName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
}
