#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kest/vspace.h"

namespace {

void DeleteLayersFailLog(const char *szDevice, int line)
{
    syslog(LOG_ERR, "%s:%d failed to delete virtual space on %s. [0x%04X %s:%d]", KLIB_SRC, line, szDevice,
           KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
}

// The layers of every space on a volume of the pool. 0, -1.
int DeletePoolLayers(const SPACE_INFO *pPool)
{
    for (const LVM_LV_INFO *lv = pPool->vg->lvs; lv != nullptr; lv = lv->next) {
        SPACE_INFO *spaces = nullptr;
        int rc = KESTSpaceInfoGet(lv->path, &spaces);
        if (rc == 1 && spaces != nullptr && KESTVirtualSpaceDeleteAll(spaces, nullptr, 0) != 0)
            rc = -1;
        KESTSpaceInfoListFree(spaces);
        if (rc < 0) {
            DeleteLayersFailLog(lv->path, __LINE__);
            return -1;
        }
    }
    return 0;
}

// The group, then each array with what LVM left on it. 0, -1.
int DeleteStandAlone(SPACE_INFO *pSpace)
{
    if (pSpace->vg != nullptr && KESTLVMRemove(pSpace->vg->path, pSpace->vg->pvs) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove lvm on %s (0x%X)", KLIB_SRC, __LINE__, pSpace->vg->path,
               KLIBCErrGet());
        return -1;
    }
    for (RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next) {
        RAID_INFO *a = n->pInfo;
        if (a == nullptr)
            continue;
        KESTLVMRmLVPath(a->path);
        if (KESTRAIDRemove(a) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove %s (0x%X)", KLIB_SRC, __LINE__, a->path, KLIBCErrGet());
            return -1;
        }
        // Stale PVs on the freed members.
        KLIBSZLIST *members = KLIBCSzListAlloc(0);
        if (members != nullptr) {
            for (const RAID_DISK *d = a->pDisks; d != nullptr; d = d->next)
                KLIBCSzListPush(&members, d->path);
            KESTLVMVGRemoveAll(members);
            KLIBCSzListFree(members);
        }
    }
    if (KESTSpaceBlockRemove(pSpace) != 0)
        syslog(LOG_ERR, "%s:%d failed to remove kest block on space '%s'", KLIB_SRC, __LINE__, pSpace->path);
    return 0;
}

}  // namespace

int KESTSpaceDelete(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    switch (pSpace->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_UNUSED:
        if (KESTVirtualSpaceDeleteAll(pSpace, nullptr, 0) != 0) {
            DeleteLayersFailLog(pSpace->device, __LINE__);
            return -1;
        }
        break;
    case SPACE_TYPE_POOL:
        if (pSpace->vg == nullptr) {
            syslog(LOG_ERR, "%s:%d space %s has no VG", KLIB_SRC, __LINE__, pSpace->device);
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        if (DeletePoolLayers(pSpace) != 0)
            return -1;
        break;
    case SPACE_TYPE_SSD_CACHE:
        break;
    default:
        syslog(LOG_ERR, "%s:%d unknown space type : %d of space %s", KLIB_SRC, __LINE__, int(pSpace->space_type),
               pSpace->device);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (strcmp(pSpace->device, pSpace->pool_device) != 0) {
        if (KESTSpacePoolLVDelete(pSpace->pool_device, pSpace->device) != 0)
            return -1;
    } else if (DeleteStandAlone(pSpace) != 0) {
        return -1;
    }
    if (KESTSpaceMapFileDump() < 0)
        syslog(LOG_ERR, "%s:%d failed to re-dump files of space", KLIB_SRC, __LINE__);
    return 0;
}
