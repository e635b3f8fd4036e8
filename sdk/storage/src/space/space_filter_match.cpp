/*
 * Decides whether a space passes a filter. Each field that is set must match and a null field sets
 * no condition, so a filter with nothing set accepts every space. What a path or a member disk is
 * compared with depends on the space's type or device type.
 */
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/space.h"

static bool FilterHasArray(const SPACE_INFO *p, const char *szPath)
{
    for (const RAID_INFO_LIST *n = p->raids; n != nullptr; n = n->next)
        if (n->pInfo != nullptr && strcmp(n->pInfo->path, szPath) == 0)
            return true;
    return false;
}

static bool FilterPathMatch(const SPACE_INFO *p, const char *szPath)
{
    switch (p->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
        return strcmp(p->path, szPath) == 0;
    // A pool never matches by path, even if the texts are equal; it can be found by device.
    case SPACE_TYPE_POOL:
        return false;
    default:
        syslog(LOG_ERR, "%s:%d bad space type: %d", KLIB_SRC, __LINE__, int(p->space_type));
        return false;
    }
}

static bool FilterMemberMatch(const SPACE_INFO *p, const char *szMember)
{
    switch (p->device_type) {
    case 1: case 2: case 4: case 5: case 6: {
        RAID_FILTER rf = {};
        rf.szPath = szMember;
        rf.pathKind = RAID_FILTER_PATH_DISK;
        return KESTRAIDListSearch(p->raids, &rf, nullptr) >= 1;
    }
    // Both sides are reduced to the whole disk, so device /dev/sdq1 matches member /dev/sdq.
    case 3: {
        char a[64], b[64];
        return KESTDiskPartitionNumRemove(p->device, a, sizeof a) == 0 &&
               KESTDiskPartitionNumRemove(szMember, b, sizeof b) == 0 && strcmp(a, b) == 0;
    }
    // Device types outside 1 to 6 are not tested and pass.
    default:
        return true;
    }
}

int KESTSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pSpace)
{
    if (pFilter == nullptr || pSpace == nullptr)
        return 0;
    const SPACE_FILTER &f = *pFilter;
    const SPACE_INFO *p = pSpace;
    // Types act as bits, so one mask can admit several.
    if (f.type_mask != nullptr && (*f.type_mask & p->space_type) == 0)
        return 0;
    if (f.array_path != nullptr && !FilterHasArray(p, f.array_path))
        return 0;
    if (f.path != nullptr && !FilterPathMatch(p, f.path))
        return 0;
    if (f.device != nullptr && strcmp(p->device, f.device) != 0)
        return 0;
    // A record that is its own pool device is refused, so this finds the volumes in a pool but not
    // the pool itself.
    if (f.pool_device != nullptr &&
        (strcmp(p->pool_device, p->device) == 0 || strcmp(p->pool_device, f.pool_device) != 0))
        return 0;
    if (f.vg_uuid != nullptr && (p->vg == nullptr || strcmp(p->vg->uuid, f.vg_uuid) != 0))
        return 0;
    if (f.member != nullptr && !FilterMemberMatch(p, f.member))
        return 0;
    if (f.state != nullptr && p->state != *f.state)
        return 0;
    if (f.vg_path != nullptr && (p->vg == nullptr || strcmp(p->vg->path, f.vg_path) != 0))
        return 0;
    return 1;
}
