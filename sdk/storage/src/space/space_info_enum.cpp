/*
 * Builds the list of spaces from two sources: the map file, completed with live array, volume
 * group and device state, and the build file, which describes work in progress. Map records are
 * first filtered without the state condition; matching builds then overwrite their state, and
 * builds of spaces not yet known are appended. The joined list is filtered again before its layers
 * are filled in. Each record belongs to one chain at a time, and the caller owns the final list.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/external.h"
#include "kest/fs.h"
#include "kest/lvm.h"
#include "kest/raid.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "vspace_internal.h"

namespace {

// Appends at a kept tail: the chain is walked once, not per record.
struct Chain {
    SPACE_INFO *head = nullptr;
    // Points at head while the chain is empty, then at the last record's next field. Unlinking
    // records does not update it, so a chain must not be appended to once its last record may be
    // gone, nor be copied, since tail would point into the original.
    SPACE_INFO **tail = &head;
    void Append(SPACE_INFO *s)
    {
        s->next = nullptr;
        *tail = s;
        tail = &s->next;
    }
};

bool KnownType(uint32_t t)
{
    return t == SPACE_TYPE_VOLUME || t == SPACE_TYPE_ISCSI || t == SPACE_TYPE_POOL || t == SPACE_TYPE_SSD_CACHE ||
           t == SPACE_TYPE_UNUSED;
}

// A text that does not fit leaves the field as it was, so callers must clear the field first if
// its old content must not remain. A field of 128 takes up to 127 characters.
template <size_t N>
void TextSet(char (&field)[N], const char *sz)
{
    // Only whole texts: a cut device path names another device.
    if (strlen(sz) < N)
        memcpy(field, sz, strlen(sz) + 1);
}

// Only a's type is consulted. Cache and unused spaces never match, not even themselves.
int SpaceInfoIsSame(const SPACE_INFO *a, const SPACE_INFO *b)
{
    switch (a->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI: return strcmp(a->path, b->path) == 0;
    case SPACE_TYPE_POOL: return strcmp(a->device, b->device) == 0;
    default: return 0;
    }
}

// fSizes: each LV's size read again from its device; without, the sizes of
// vg, a copy made by this call, are kept.
LVM_VG_INFO *SpaceVGInfoDup(const LVM_VG_INFO *vg, bool fSizes = true)
{
    // Copied field by field, not as a whole struct, so the copy keeps its own reference count and
    // owns its own lists.
    LVM_VG_INFO *copy = KESTLVMVGInfoAlloc();
    if (copy == nullptr)
        return nullptr;
    memcpy(copy->name, vg->name, sizeof(copy->name));
    memcpy(copy->path, vg->path, sizeof(copy->path));
    memcpy(copy->uuid, vg->uuid, sizeof(copy->uuid));
    copy->status = vg->status;
    copy->designedPVCount = vg->designedPVCount;
    copy->totalSize = vg->totalSize;
    copy->freeSize = vg->freeSize;
    copy->extentSize = vg->extentSize;
    copy->lvs = KESTLVMLVInfoListDup(vg->lvs);
    for (LVM_LV_INFO *lv = copy->lvs; fSizes && lv != nullptr; lv = lv->next) {
        uint64_t size = 0;
        // If the device cannot be read, the size copied from vg stays.
        if (KESTSpaceDeviceSizeGet(lv->mapperPath, &size) == 0)
            lv->size = size;
    }
    for (int i = 0; vg->pvs != nullptr && i < vg->pvs->nItem; ++i)
        KLIBCSzListPush(&copy->pvs, KLIBCSzListGet(vg->pvs, i));
    return copy;
}

// Gives -1 when no number follows /dev/md. Text after the number is not looked at: /dev/md3p1
// gives 3.
int MdNumber(const char *szPath)
{
    int n = -1;
    return sscanf(szPath, "/dev/md%d", &n) == 1 ? n : -1;
}

// Any member on partition 5 gives 1, whatever else is there. Type 6 needs a volume group, more
// than one array and a member on partition 3; everything else is 2. Two arrays on sda3 and sda5
// thus give 1, and two arrays on sda3 and sdb3 give 6 if there is a group.
uint32_t VgDeviceType(const SPACE_INFO *n)
{
    const RAID_INFO_LIST *first = n->raids;
    bool part5 = false, part3 = false;
    int arrays = 0;
    for (const RAID_INFO_LIST *a = n->raids; a != nullptr; a = a->next)
        ++arrays;
    // Members are looked at only when the first array lists them.
    if (first != nullptr && first->pInfo->pDisks != nullptr) {
        for (const RAID_INFO_LIST *a = n->raids; a != nullptr; a = a->next) {
            for (const RAID_DISK *d = a->pInfo->pDisks; d != nullptr; d = d->next) {
                DISK_PATH_INFO info{};
                if (KESTDiskPathParse(d->path, &info) != 0)
                    continue;
                part5 = part5 || info.partition == 5;
                part3 = part3 || info.partition == 3;
            }
        }
    }
    if (part5)
        return 1;
    if (n->vg == nullptr)
        return 2;
    return arrays > 1 && part3 ? 6 : 2;
}

// Array numbers decide first: numbers from 101 up give 4, or 5 when a lower one is present too.
// Otherwise the device name decides: /dev/md gives 2, /dev/vg goes by its members, and other names
// give 3 if their port type is accepted, else 2.
void DeviceTypeSet(SPACE_INFO *n)
{
    bool low = false, high = false;
    for (const RAID_INFO_LIST *a = n->raids; a != nullptr; a = a->next) {
        int md = MdNumber(a->pInfo->path);
        low = low || (md >= 0 && md < 101);
        high = high || md >= 101;
    }
    if (high) {
        n->device_type = low ? 5 : 4;
        return;  // redundancy as it was
    }
    // substr stops at the end of the text, so names shorter than seven characters are compared
    // without harm.
    std::string_view dev(n->device);
    if (dev.substr(0, 7) == "/dev/md") {
        n->device_type = 2;
    } else if (dev.substr(0, 7) != "/dev/vg") {
        DISK_PORT_TYPE port = KESTExternalDiskPortCheck(n->device);
        n->device_type = port == DISK_PORT_TYPE_INVALID || port == DISK_PORT_TYPE_KESTBOOT ? 2 : 3;
    } else {
        n->device_type = VgDeviceType(n);
    }
    n->redundancy = 0;
    // Only type 1 has redundancy: 2 if the first array is RAID 6, otherwise 1, including for an
    // unknown level.
    if (n->device_type == 1) {
        uint32_t level = n->raids != nullptr ? n->raids->pInfo->level : 0;
        n->redundancy = 1;
        if (level == RAID_LEVEL_RAID6)
            n->redundancy = 2;
        else if (n->raids != nullptr && level != RAID_LEVEL_RAID5 && level != RAID_LEVEL_RAID1)
            syslog(LOG_ERR, "%s:%d unknown RAID level: %d", KLIB_SRC, __LINE__, int(level));
    }
}

// Sums the progress of the arrays. Sync state 1 adds done and total, state 2 only its total: one
// array at 30 of 100 plus one in state 2 with 100 gives 30 of 200. A crashed array adds nothing to
// the sums, and a degraded one sets its bit only while its sync state is 0.
void StateSet(SPACE_INFO *n)
{
    int32_t status = 0;
    uint64_t done = 0, total = 0;
    for (const RAID_INFO_LIST *a = n->raids; a != nullptr; a = a->next) {
        const RAID_INFO *r = a->pInfo;
        if (r->status == RAID_STATUS_CRASHED) {
            status |= SPACE_STATUS_CRASHED;
        } else if (r->sync.state == 1) {
            done += r->sync.done;
            total += r->sync.total;
        } else if (r->sync.state == 2) {
            total += r->sync.total;
        } else if (r->sync.state == 0 && r->status == RAID_STATUS_DEGRADED) {
            status |= SPACE_STATUS_DEGRADED;
        }
    }
    // A non-zero total proves there is at least one array, so the list head can be used below
    // without a null test. The first array's level stands for the whole space.
    if (total != 0) {
        n->state = 2;
        uint32_t level = n->raids->pInfo->level;
        n->build_task = level == RAID_LEVEL_RAID1 ? 12
                        : level == RAID_LEVEL_RAID5 || level == RAID_LEVEL_RAID6 || level == RAID_LEVEL_RAID10 ? 13
                                                                                                              : -1;
    } else {
        n->state = 1;
        n->build_task = -1;
    }
    if (n->vg != nullptr && n->vg->status == 0)
        status |= SPACE_STATUS_VG_ABNORMAL;
    n->status = status;
    n->progress_done = done;
    n->progress_total = total;
}

// When the disks cannot be listed or classed, the container type keeps the value the record came
// with.
void ContainerTypeSet(SPACE_INFO *n)
{
    if (n->device_type == 3) {
        n->container_type = SPACE_CONTAINER_INTERNAL;
        return;
    }
    KLIBSZLIST *disks = KLIBCSzListAlloc(512);
    if (disks == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc disk list", KLIB_SRC, __LINE__);
        return;
    }
    for (const RAID_INFO_LIST *a = n->raids; a != nullptr; a = a->next)
        for (const RAID_DISK *d = a->pInfo->pDisks; d != nullptr; d = d->next)
            KLIBCSzListPush(&disks, d->path);
    SPACE_DISK_CONTAINER result{};
    if (KESTSpaceDiskListContainerType(disks, &result) == 0)
        n->container_type = int32_t(result.container_type);
    else
        syslog(LOG_DEBUG, "%s:%d Failed to alloc disk list", KLIB_SRC, __LINE__);
    KLIBCSzListFree(disks);
}

// inPool: p is a pool's record made by this call, its arrays read already:
// a volume of the pool takes copies of them rather than reading each again.
SPACE_INFO *SpaceInfoLiveDup(const SPACE_INFO *p, int inPool)
{
    SPACE_INFO *n = KESTSpaceInfoAlloc();
    if (n == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc for space '%s'(reference path: '%s'). errno=%m", KLIB_SRC, __LINE__,
               p->device, p->path);
        return nullptr;
    }
    *n = *p;
    // The struct copy also copied p's pointers. They are cleared so that n gets lists of its own
    // and freeing n cannot free what p still holds.
    n->next = nullptr;
    n->raids = nullptr;
    n->vg = nullptr;
    for (const RAID_INFO_LIST *a = p->raids; a != nullptr; a = a->next) {
        RAID_INFO *live = nullptr;
        if (inPool != 0) {
            // After a failed push the array still belongs to this function, so it is freed here.
            if ((live = KESTRAIDInfoDup(a->pInfo)) != nullptr && KESTRAIDListPush(&n->raids, live) != 0)
                KESTRAIDInfoFree(live);
        } else if (KESTRAIDInfoGet(a->pInfo->path, &live) > 0 && live != nullptr) {
            // The uuid from the map replaces the one just read. An array that cannot be read is
            // left out of n.
            memcpy(live->uuid, a->pInfo->uuid, sizeof(live->uuid));
            if (KESTRAIDListPush(&n->raids, live) != 0)
                KESTRAIDInfoFree(live);
        } else if (live != nullptr) {
            KESTRAIDInfoFree(live);
        }
    }
    // A pool's volume gets no group here: MapSpacesAdd attaches the shared one after filtering, so
    // a rejected volume can be freed without touching it.
    if (inPool == 0 && p->vg != nullptr)
        n->vg = SpaceVGInfoDup(p->vg);
    // The marker path is replaced by the pool's device. The length copied is that of pool_device,
    // so path must be at least as large.
    if (strcmp(n->path, "@storage_pool") == 0)
        memcpy(n->path, n->pool_device, sizeof(n->pool_device));
    n->snapshot_origin_device[0] = '\0';
    n->top_layer_device[0] = '\0';
    switch (p->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED:
        // Tests p and not n, because n has no group yet when it is a pool's volume. Such a volume
        // gets the group's size here and its own in MapSpacesAdd.
        if (p->vg != nullptr) {
            n->size = p->vg->totalSize;
        } else {
            uint64_t size = 0;
            if (KESTSpaceDeviceSizeGet(p->device, &size) == 0)
                n->size = size;
        }
        break;
    case SPACE_TYPE_POOL:
        if (p->vg != nullptr)
            n->size = p->vg->totalSize;  // without a group the size stays as read
        break;
    default: syslog(LOG_ERR, "%s:%d bad space type: %d", KLIB_SRC, __LINE__, int(p->space_type));
    }
    // The order matters: the container type depends on the device type set first, which in turn
    // needs the arrays and group filled in above.
    DeviceTypeSet(n);
    StateSet(n);
    ContainerTypeSet(n);
    return n;
}

// The map's spaces, completed with live state; a pool's volumes before it.
void MapSpacesAdd(SPACE_INFO *parsed, const SPACE_FILTER *filter, Chain *out)
{
    for (SPACE_INFO *p = parsed; p != nullptr; p = p->next) {
        if (!KnownType(p->space_type)) {
            syslog(LOG_ERR, "%s:%d bad space type: %s(%d) ", KLIB_SRC, __LINE__, p->device, int(p->space_type));
            continue;
        }
        if (p->space_type != SPACE_TYPE_POOL) {
            SPACE_INFO *q = SpaceInfoLiveDup(p, 0);
            if (q != nullptr && KESTSpaceFilterMatch(filter, q))
                out->Append(q);
            else
                KESTSpaceInfoListFree(q);
            continue;
        }
        SPACE_INFO *pool = SpaceInfoLiveDup(p, 0);
        // Without a group there are no volumes to list, and the pool itself is dropped too.
        if (pool == nullptr || pool->vg == nullptr) {
            KESTSpaceInfoListFree(pool);
            continue;
        }
        // The volumes share one copy of the group; each holds one reference.
        LVM_VG_INFO *shared = nullptr;
        for (const LVM_LV_INFO *lv = pool->vg->lvs; lv != nullptr; lv = lv->next) {
            SPACE_INFO *v = SpaceInfoLiveDup(pool, 1);
            if (v == nullptr)
                continue;
            v->size = lv->size;
            // Keeps only the two lowest bits of the type: 5 becomes 1, and 4 becomes 0.
            v->space_type = (lv->type & 1) | (lv->type & 2);
            // Both still hold the pool's texts, and TextSet would leave those in place if a new
            // text were too long.
            v->path[0] = v->device[0] = '\0';
            TextSet(v->path, lv->targetPath);
            TextSet(v->device, lv->path);
            if (!KESTSpaceFilterMatch(filter, v)) {
                KESTSpaceInfoListFree(v);
                continue;
            }
            if (shared == nullptr) {
                // Made only when the first volume passes the filter. If the copy fails, vg stays
                // null and the next volume tries again.
                shared = SpaceVGInfoDup(pool->vg, false);  // its allocation is the first holder
            } else {
                ++shared->refcount;
            }
            v->vg = shared;
            out->Append(v);
        }
        if (KESTSpaceFilterMatch(filter, pool))
            out->Append(pool);
        else
            KESTSpaceInfoListFree(pool);
    }
}

// Turns a build's step into a done and total pair. Without building devices both keep the record's
// initial 0, and what the first entry means depends on the step.
void ProgressSet(const SPACE_BUILD *b, SPACE_INFO *n)
{
    if (b->building_devices == nullptr || b->building_devices->nItem == 0)
        return;
    const char *first = KLIBCSzListGet(b->building_devices, 0);
    uint64_t done = 0, total = 0;
    switch (b->step) {
    // Here the first entry is itself a list of names split by spaces, whose progress is added up:
    // 10 of 100 and 30 of 100 give 40 of 200.
    case 2: {
        KLIBSZLIST *names = KLIBCSzListAlloc(512);
        if (names != nullptr && KLIBCStrTok(first, " ", &names) >= 0) {
            for (int i = 0; i < names->nItem; ++i) {
                uint64_t d = 0, t = 0;  // untouched when no dd runs
                if (KESTDiskDDProgressGet(KLIBCSzListGet(names, i), &d, &t) == 0) {
                    done += d;
                    total += t;
                }
            }
        }
        KLIBCSzListFree(names);
        break;
    }
    case 3:
    case 4:
    case 5:
        if (KESTRAIDRebuildProgressCaculate(b->building_devices, &done, &total) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get RAID building status", KLIB_SRC, __LINE__);
            done = total = 0;
        }
        break;
    case 6:
        if (KESTFSMkfsStatusGet(first, &done, &total) != 0)
            done = total = 0;
        break;
    case 7: {
        float percent = 0;
        KESTFSExpandProgress(first, &percent);  // bounded: about 4 s at most
        // The fraction is dropped: 42.7 becomes 42 of 100.
        done = uint64_t(percent);
        total = 100;
        break;
    }
    // These steps report done 1 with total 0, so a reader must not divide by the total unchecked.
    case 8: case 9: case 10: case 11: case 12: case 13: done = 1; break;
    default: break;
    }
    n->progress_done = done;
    n->progress_total = total;
}

// An array described by a build of a new array: its members in disk order.
void BuildArraySet(const SPACE_BUILD *b, SPACE_INFO *n)
{
    RAID_INFO *array = KESTRAIDInfoAlloc();
    if (array == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc RAID info", KLIB_SRC, __LINE__);
        return;
    }
    const int count = b->disks != nullptr ? b->disks->nItem : 0;
    array->level = uint32_t(b->raid_level);
    // With a spare, the last disk is not counted: four disks give raidDisks 3, and the loop below
    // marks the fourth as spare.
    array->raidDisks = count - (b->is_add_spare != 0 && count > 0 ? 1 : 0);
    // The member list's head is the last member pushed: push from the end.
    for (int i = count - 1; i >= 0; --i) {
        RAID_DISK *d = KESTRAIDDiskListAlloc();
        if (d == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", KLIB_SRC, __LINE__);
            continue;
        }
        snprintf(d->path, sizeof(d->path), "%s", KLIBCSzListGet(b->disks, i));
        d->state = b->is_add_spare != 0 && i == count - 1 ? RAID_DISK_SPARE : RAID_DISK_IN_SYNC;
        KESTRAIDDiskListPush(&array->pDisks, d);
    }
    if (KESTRAIDListPush(&n->raids, array) != 0)
        KESTRAIDInfoFree(array);
}

SPACE_INFO *BuildSpace(const SPACE_BUILD *b)
{
    SPACE_INFO *n = KESTSpaceInfoAlloc();
    if (n == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc for space '%s'(type: '%d'). errno=%m", KLIB_SRC, __LINE__, b->path,
               b->space_type);
        return nullptr;
    }
    n->space_type = uint32_t(b->space_type);
    // Marks a record that comes from the build file; StateSet gives live records only 1 or 2.
    n->state = 3;
    n->device_type = uint32_t(b->device_type);
    switch (n->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED:
        // The device stays empty for these types, which KESTSpaceInfoEnum relies on to tell them
        // from pools. For a pool the build's path is a device and fills both device fields.
        TextSet(n->path, b->path);
        TextSet(n->pool_device, b->pool_path);
        break;
    case SPACE_TYPE_POOL:
        TextSet(n->device, b->path);
        TextSet(n->pool_device, b->path);
        break;
    default: break;
    }
    n->build_task = b->build_task;
    n->step = b->step;
    n->pid = b->pid;
    n->status = b->build_task == 3 || b->build_task == 14 ? SPACE_STATUS_BUILD_FAILED : 0;
    ProgressSet(b, n);
    if (b->build_task == 1 && (b->device_type == 1 || b->device_type == 2 || b->device_type == 6))
        BuildArraySet(b, n);
    return n;
}

void BuildStateTake(SPACE_INFO *m, const SPACE_INFO *b)
{
    const int32_t previous = m->status;
    m->state = b->state;
    m->build_task = b->build_task;
    m->step = b->step;
    m->progress_done = b->progress_done;
    m->progress_total = b->progress_total;
    m->pid = b->pid;
    // Builds that have not failed carry status 0, so bits found live, such as degraded, survive; a
    // positive status replaces them all.
    m->status = b->status > 0 ? b->status : previous;
}

}  // namespace

// Returns the number of records in the list, or -1. The caller's pointer must be null on entry and
// is set only on success; with a count of 0 it stays null.
int KESTSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList)
{
    if (pFilter == nullptr || ppList == nullptr || *ppList != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A layer device stands for the space beneath it.
    SPACE_FILTER filter = *pFilter;
    // Must live as long as filter, whose device may point into it.
    char szSpace[128];
    if (filter.device != nullptr && KESTVirtualSpaceLayerSpacePathGet(filter.device, szSpace, sizeof(szSpace)) == 0)
        filter.device = szSpace;

    SPACE_INFO *parsed = nullptr;
    if (KESTSpaceMapFileParse(SPACE_MAP_FILE, &parsed) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse spaces of %s", KLIB_SRC, __LINE__, SPACE_MAP_FILE);
        syslog(LOG_ERR, "%s:%d Failed to enum spaces from mapping file", KLIB_SRC, __LINE__);
        return -1;
    }
    // The merges below change the state: it is tested once they are done.
    SPACE_FILTER mapFilter = filter;
    // A filter for state 3, for instance, would otherwise drop a live record in state 1 that a
    // build is about to turn into 3.
    mapFilter.state = nullptr;
    Chain result;
    MapSpacesAdd(parsed, &mapFilter, &result);
    // The result holds copies with arrays and groups of their own, so the parsed records can go.
    KESTSpaceInfoListFree(parsed);

    SPACE_BUILD *builds = nullptr;
    if (KESTSpaceBuildFileGet(&builds) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse building space file", KLIB_SRC, __LINE__);
        syslog(LOG_ERR, "%s:%d Failed to enum spaces from building file", KLIB_SRC, __LINE__);
        KESTSpaceInfoListFree(result.head);
        return -1;
    }
    Chain building;
    for (const SPACE_BUILD *b = builds; b != nullptr; b = b->next)
        if (SPACE_INFO *n = BuildSpace(b))
            building.Append(n);
    KESTSpaceBuildFileObjectFree(builds);

    // A pool's build reaches the pool and, through pool_device, each volume in it.
    for (const SPACE_INFO *b = building.head; b != nullptr; b = b->next)
        for (SPACE_INFO *m = result.head; m != nullptr; m = m->next)
            // An empty device names no pool: it would match every space read without one.
            if ((m->space_type == SPACE_TYPE_POOL && SpaceInfoIsSame(b, m)) ||
                (b->device[0] != '\0' && strcmp(b->device, m->pool_device) == 0))
                BuildStateTake(m, b);
    // Runs second so that a volume's own build overrides what its pool's build gave it.
    for (const SPACE_INFO *b = building.head; b != nullptr; b = b->next)
        for (SPACE_INFO *m = result.head; m != nullptr; m = m->next)
            if (m->space_type != SPACE_TYPE_POOL && SpaceInfoIsSame(b, m))
                BuildStateTake(m, b);
    // Spaces not yet in the map.
    for (SPACE_INFO **pp = &building.head; *pp != nullptr;) {
        SPACE_INFO *b = *pp;
        bool known = false;
        // Only tasks 1, 2 and 14 can add a record. The search covers records appended by this loop
        // as well, so a second build of the same volume or pool is not added again.
        if (b->build_task == 1 || b->build_task == 2 || b->build_task == 14)
            for (const SPACE_INFO *m = result.head; m != nullptr && !known; m = m->next)
                known = SpaceInfoIsSame(b, m) != 0;
        if ((b->build_task == 1 || b->build_task == 2 || b->build_task == 14) && !known) {
            *pp = b->next;
            // Append overwrites b's next pointer, so b has to be unlinked from the building chain
            // first.
            result.Append(b);
            continue;
        }
        pp = &b->next;
    }
    KESTSpaceInfoListFree(building.head);

    // Filtered again: the merges changed state, status and task.
    int count = 0;
    for (SPACE_INFO **pp = &result.head; *pp != nullptr;) {
        SPACE_INFO *s = *pp;
        if (!KESTSpaceFilterMatch(&filter, s)) {
            *pp = s->next;
            // Cut off from the chain first, or the list free would take the records after it as
            // well.
            s->next = nullptr;
            KESTSpaceInfoListFree(s);
            continue;
        }
        ++count;
        pp = &s->next;
    }
    // Done last, so that only records being returned are completed.
    kvspace::LayersFillAll(KLIB_SRC, result.head);
    *ppList = result.head;
    return count;
}
