#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "space_internal.h"

namespace {

void DeleteLayersFailLog(const char *szDevice, int line)
{
    syslog(LOG_ERR, "%s:%d failed to delete virtual space on %s. [0x%04X %s:%d]", KLIB_SRC, line, szDevice,
           KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
}

// The layers of a volume or LUN. One whose LV is gone had them deleted by an
// earlier run (they go before the LV): nothing is left to take. 0, -1.
int DeleteSpaceLayers(SPACE_INFO *pSpace)
{
    if (strcmp(pSpace->device, pSpace->pool_device) != 0) {
        char *uuid = KESTSpaceUUIDGet(pSpace);
        if (uuid == nullptr && KLIBCErrGet() == ERR_NOT_FOUND) {
            syslog(LOG_ERR, "%s:%d [Info] no volume %s: its layers are gone", KLIB_SRC, __LINE__, pSpace->device);
            return 0;
        }
        free(uuid);
    }
    if (KESTVirtualSpaceDeleteAll(pSpace, nullptr, 0) != 0) {
        DeleteLayersFailLog(pSpace->device, __LINE__);
        return -1;
    }
    return 0;
}

// The layers of every space on a volume of the pool, each as a volume's
// own (a volume already gone has none left). 0, -1.
int DeletePoolLayers(const SPACE_INFO *pPool)
{
    for (const LVM_LV_INFO *lv = pPool->vg->lvs; lv != nullptr; lv = lv->next) {
        SPACE_INFO *spaces = nullptr;
        int rc = KESTSpaceInfoGet(lv->path, &spaces);
        if (rc == 1 && spaces != nullptr && DeleteSpaceLayers(spaces) != 0)
            rc = -1;
        KESTSpaceInfoListFree(spaces);
        if (rc < 0) {
            DeleteLayersFailLog(lv->path, __LINE__);
            return -1;
        }
    }
    return 0;
}

// The group when it still exists, by its uuid: one an earlier run removed is
// done. 1 there, 0 gone, -1 when the groups cannot be listed.
int GroupThere(const LVM_VG_INFO *pVg)
{
    LVM_VG_SB_LIST *vgs = nullptr;
    if (KESTLVMVGSbEnum(&vgs) < 0)
        return -1;
    LVM_VG_SB_KEY key = {pVg->uuid, nullptr};
    LVM_VG_SB *vg = nullptr;
    int found = pVg->uuid[0] != '\0' ? KESTLVMVGSbListSearch(vgs, &key, &vg) : 1;
    KESTLVMVGSbListFree(vgs);
    return found < 0 ? -1 : found == 1 ? 1 : 0;
}

// Not running any more (stopped, or its node gone): 1; running 0; -1 when it
// cannot be told.
int ArrayStopped(const char *szPath)
{
    int rc = KESTRAIDIsDetected(szPath);
    if (rc == 0)
        return 1;
    if (rc > 0)
        return 0;
    unsigned err = KLIBCErrGet();
    return err == ERR_OPEN_FAILED || err == ERR_NO_DEVICE || err == ERR_VOLUME_NOT_EXIST ? 1 : -1;
}

bool ArrayListed(const RAID_INFO_LIST *pList, const char *szPath)
{
    for (; pList != nullptr; pList = pList->next)
        if (pList->pInfo != nullptr && strcmp(pList->pInfo->path, szPath) == 0)
            return true;
    return false;
}

// A deletion killed after it stopped an array leaves the map naming it (the
// map is dumped last) while the live record has lost it. Such arrays are
// taken from the map, with the uuid it records, so that a rerun can wipe what
// is left of them. Their paths go into *pStopped. 0, -1.
int StoppedArraysAdd(SPACE_INFO *pSpace, std::set<std::string> *pStopped)
{
    SPACE_INFO *mapped = nullptr;
    struct stat st;
    if (stat(SPACE_MAP_FILE, &st) != 0 && errno == ENOENT)
        return 0;  // no map yet: it names nothing
    if (KESTSpaceMapFileParse(SPACE_MAP_FILE, &mapped) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to read the map for space '%s'", KLIB_SRC, __LINE__, pSpace->device);
        return -1;
    }
    int result = 0;
    for (const SPACE_INFO *m = mapped; m != nullptr && result == 0; m = m->next) {
        if (strcmp(m->device, pSpace->device) != 0)
            continue;
        for (const RAID_INFO_LIST *n = m->raids; n != nullptr && result == 0; n = n->next) {
            if (n->pInfo == nullptr || ArrayListed(pSpace->raids, n->pInfo->path))
                continue;
            int stopped = ArrayStopped(n->pInfo->path);
            if (stopped == 0)
                continue;  // running again: the live record is the one to use
            RAID_INFO *copy = stopped > 0 ? KESTRAIDInfoDup(n->pInfo) : nullptr;
            if (copy == nullptr || KESTRAIDListPush(&pSpace->raids, copy) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get RAID info [%s] of space '%s'", KLIB_SRC, __LINE__,
                       n->pInfo->path, pSpace->device);
                KESTRAIDInfoFree(copy);
                result = -1;
                break;
            }
            pStopped->insert(n->pInfo->path);
        }
        break;
    }
    KESTSpaceInfoListFree(mapped);
    return result;
}

// The group, the super blocks (while the running arrays still name their
// members), then each array with what LVM left on it. 0, -1.
int DeleteStandAlone(SPACE_INFO *pSpace, const std::set<std::string> &stopped)
{
    int group = pSpace->vg != nullptr ? GroupThere(pSpace->vg) : 0;
    // A run killed between the group's removal and its PVs' left their labels.
    if (group == 0 && pSpace->vg != nullptr)
        for (const RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next)
            if (n->pInfo != nullptr)
                (void)KESTLVMPVRemove(n->pInfo->path);
    if (group < 0 || (group == 1 && KESTLVMRemove(pSpace->vg->path, pSpace->vg->pvs) != 0)) {
        syslog(LOG_ERR, "%s:%d failed to remove lvm on %s (0x%X)", KLIB_SRC, __LINE__, pSpace->vg->path,
               KLIBCErrGet());
        return -1;
    }
    size_t arrays = 0;
    for (const RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next)
        ++arrays;
    // Cleared once a member of a running array names the disks (the arrays
    // all stopped: an earlier run cleared them before it stopped any).
    if ((arrays == 0 || stopped.size() < arrays) && KESTSpaceBlockRemove(pSpace) != 0)
        syslog(LOG_ERR, "%s:%d failed to remove kest block on space '%s'", KLIB_SRC, __LINE__, pSpace->path);
    for (RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next) {
        RAID_INFO *a = n->pInfo;
        if (a == nullptr)
            continue;
        if (stopped.count(a->path) != 0) {
            // Stopped by an earlier run: the md super blocks it did not wipe yet.
            if (a->uuid[0] != '\0') {
                syslog(LOG_ERR, "%s:%d [Info] clean RAID superblock of %s", KLIB_SRC, __LINE__, a->path);
                KESTRAIDCleanSuperblock(a, a->uuid);
            }
            continue;
        }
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
    return 0;
}

// What the deletion of a stand-alone space takes away, read from the space
// (an array's uuid from the array itself when the space lacks it). 0, -1.
int RecordOf(const SPACE_INFO *pSpace, kspace::DeleteRecord *pRecord)
{
    pRecord->device = pSpace->device;
    if (pSpace->vg != nullptr && pSpace->vg->uuid[0] != '\0') {
        pRecord->vgPath = pSpace->vg->path;
        pRecord->vgUuid = pSpace->vg->uuid;
    }
    for (const RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next) {
        if (n->pInfo == nullptr)
            continue;
        char uuid[64] = "";
        snprintf(uuid, sizeof uuid, "%s", n->pInfo->uuid);
        if (uuid[0] == '\0' && KESTRAIDUUIDGet(n->pInfo->path, uuid, sizeof uuid) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get the uuid of %s of space '%s'", KLIB_SRC, __LINE__, n->pInfo->path,
                   pSpace->device);
            return -1;
        }
        pRecord->arrays.emplace_back(n->pInfo->path, uuid);
        for (const RAID_DISK *d = n->pInfo->pDisks; d != nullptr; d = d->next)
            pRecord->members.push_back(d->path);
    }
    return 0;
}

// The map dumped without the space, then its record dropped. 0, -1.
int DumpAndDrop(const char *szDevice, bool fRecorded)
{
    if (KESTSpaceMapFileDump() < 0) {
        syslog(LOG_ERR, "%s:%d failed to re-dump files of space", KLIB_SRC, __LINE__);
        return -1;
    }
    return fRecorded ? kspace::DeleteRecordDrop(szDevice) : 0;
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
    case SPACE_TYPE_SSD_CACHE:
        break;
    case SPACE_TYPE_POOL:
        if (pSpace->vg == nullptr) {
            syslog(LOG_ERR, "%s:%d space %s has no VG", KLIB_SRC, __LINE__, pSpace->device);
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        break;
    default:
        syslog(LOG_ERR, "%s:%d unknown space type : %d of space %s", KLIB_SRC, __LINE__, int(pSpace->space_type),
               pSpace->device);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const bool standAlone = strcmp(pSpace->device, pSpace->pool_device) == 0;
    const bool recorded = standAlone && pSpace->device_type != 3;
    std::set<std::string> stopped;
    if (recorded && StoppedArraysAdd(pSpace, &stopped) != 0)
        return -1;
    // Held while this run goes on, from before its record is written: a
    // dump meanwhile leaves the record to it, and never drops it.
    struct Hold {
        const char *device;
        int fd;
        ~Hold() { kspace::DeleteRecordRelease(device, fd); }
    } hold{pSpace->device, -1};
    // Recorded before the first step, so that the rerun or the next dump
    // finishes the disks' part even once the map no longer names the space.
    kspace::DeleteRecord record;
    if (recorded) {
        hold.fd = kspace::DeleteRecordHold(pSpace->device, true);
        if (RecordOf(pSpace, &record) != 0 || kspace::DeleteRecordWrite(&record) != 0)
            return -1;
    }
    switch (pSpace->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_UNUSED:
        if (DeleteSpaceLayers(pSpace) != 0)
            return -1;
        break;
    case SPACE_TYPE_POOL:
        if (DeletePoolLayers(pSpace) != 0)
            return -1;
        break;
    default:
        break;
    }
    if (!standAlone) {
        if (KESTSpacePoolLVDelete(pSpace->pool_device, pSpace->device) != 0)
            return -1;
    } else if (recorded) {
        // The layers are gone: from here on the disks' steps may be finished
        // from the record alone.
        record.disks = true;
        if (kspace::DeleteRecordWrite(&record) != 0 || DeleteStandAlone(pSpace, stopped) != 0 ||
            kspace::DeleteRecordFinish(record) != 0)
            return -1;
    } else if (DeleteStandAlone(pSpace, stopped) != 0) {
        return -1;
    }
    return DumpAndDrop(pSpace->device, recorded);
}
