#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/service.h"
#include "kest/space.h"
#include "kest/volume.h"
#include "kestshare/service_volume.h"

namespace {

// External volumes always; internal ones only on a space of internal disks
// alone, unless the device lets service data cross into an expansion unit.
int ServiceVolumeIsCandidate(const KESTVOLINFO &v)
{
    if (v.volClass != KEST_VOLUME_CLASS_INTERNAL && v.volClass != KEST_VOLUME_CLASS_INTERNAL_X) return 1;
    if (KLIBCConfIsSupport("supportraidcross") == 1) return 1;
    SPACE_FILTER filter{};
    filter.path = v.mountPath;
    SPACE_INFO *pSpaces = nullptr;
    int ret = 0;
    if (KESTSpaceInfoEnum(&filter, &pSpaces) > 0 && pSpaces != nullptr) {
        if (pSpaces->container_type == SPACE_CONTAINER_INTERNAL)
            ret = 1;
        else
            syslog(LOG_DEBUG, "%s:%d Space container type is %d", KLIB_SRC, __LINE__, pSpaces->container_type);
    } else {
        syslog(LOG_DEBUG, "%s:%d Failed to get space %s info", KLIB_SRC, __LINE__, v.mountPath);
    }
    KESTSpaceInfoListFree(pSpaces);
    return ret;
}

// The volume already holding the data, else the first usable one of the
// service's classes: 1 with its mount path, else the search's 0 or -1.
int ServiceVolumeDecide(const KESTVOLINFOLIST *pList, const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf)
{
    const int found = KESTServiceDataSearch(pList, pInfo, szBuf, cbBuf);
    if (found == 1) return 1;
    const uint32_t classMask = pInfo->volumeClassMask != 0 ? pInfo->volumeClassMask : KEST_VOLUME_CLASS_INTERNAL;
    KESTVOLINFOLIST *pOwn = pList == nullptr ? KESTMountVolAllEnum(0, classMask) : nullptr;
    int ret = found;
    bool chosen = false;
    for (const KESTVOLINFOLIST *n = pList != nullptr ? pList : pOwn; n != nullptr && !chosen; n = n->next) {
        const KESTVOLINFO &v = n->info;
        if ((uint32_t(v.volClass) & classMask) == 0 ||
            kservice::ServiceVolumeFsExcluded(v.fsType, pInfo->fsExcludeMask) != 0 ||
            ServiceVolumeIsCandidate(v) != 1 || v.mounted != 1 || v.writable != 1)
            continue;
        chosen = true;
        ret = kservice::ServiceVolumeAnswer(v.mountPath, szBuf, cbBuf);
    }
    KESTMountVolInfoListFree(pOwn);
    if (!chosen) KLIB_ERR(ERR_VOLUME_INFO);
    return ret;
}

} // namespace

int KESTServiceNewVolumeDecide(const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf)
{
    if (pInfo == nullptr || szBuf == nullptr || cbBuf < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return ServiceVolumeDecide(nullptr, pInfo, szBuf, cbBuf);
}
