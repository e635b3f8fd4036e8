#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>
#include <syslog.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/fs.h"
#include "kestcore/file_rewrite.h"
#include "space_internal.h"

namespace {

constexpr unsigned kMapLock = 0x400006u;    // lock_space, exclusive
constexpr unsigned kMapLockBit = 0x400000u;

// A text that must fit whole: a cut path or device names another one.
template <size_t N>
bool MapFmt(char (&dst)[N], const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(dst, N, fmt, ap);
    va_end(ap);
    return n >= 0 && size_t(n) < N;
}

// A model without RAID: its data partition as /volume1 when it holds ext. 0, -1.
int MapPlainVolumeAdd(SPACE_INFO **ppBuilt, int *pCount)
{
    char dev[64] = "";
    if (KESTDiskFirstDataDevicePathGet(dev, sizeof dev) != 0) {
        syslog(LOG_ERR, "%s:%d unable to get data partition", KLIB_SRC, __LINE__);
        return -1;
    }
    if (KESTDiskIsExist(dev) != 1 || KESTFSGetExtType(dev) == -1) {
        syslog(LOG_DEBUG, "%s:%d %s not exist or kest block not found", KLIB_SRC, __LINE__, dev);
        return 0;
    }
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    if (s == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space file obj", KLIB_SRC, __LINE__);
        return -1;
    }
    s->space_type = SPACE_TYPE_VOLUME;
    snprintf(s->path, sizeof s->path, "%s", "/volume1");
    snprintf(s->device, sizeof s->device, "%s", dev);
    if (KESTSpaceInfoPush(ppBuilt, s) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to push map object", KLIB_SRC, __LINE__);
        KESTSpaceInfoListFree(s);
        return -1;
    }
    ++*pCount;
    return 0;
}

// The block of an array numbered above 100, made from the group on it
// (no super block is read). 1, 0 when the array is left out.
int MapVirtualBlockGet(const RAID_INFO *pArray, int md, LVM_VG_SB_LIST *pVgs, KEST_BLOCK *pBlock)
{
    pBlock->type = SPACE_TYPE_VOLUME;
    KLIBCSzListPush(&pBlock->raids, pArray->uuid);
    LVM_VG_SB_KEY key = {nullptr, pArray->path};
    LVM_VG_SB *vg = nullptr;
    int found = KESTLVMVGSbListSearch(pVgs, &key, &vg);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to search LVM sb of '%s'", KLIB_SRC, __LINE__, pBlock->vg_path);
        return 0;
    }
    if (found == 0 || vg == nullptr) {
        snprintf(pBlock->path, sizeof pBlock->path, "/volumeX%d", md - 100);
        return 1;
    }
    pBlock->lvm = 1;
    snprintf(pBlock->vg_path, sizeof pBlock->vg_path, "%s", vg->path);
    snprintf(pBlock->vg_uuid, sizeof pBlock->vg_uuid, "%s", vg->uuid);
    pBlock->pv_count = vg->pvs != nullptr ? uint32_t(vg->pvs->nItem) : 0;
    int vgNum = 0;
    char rest = 0;
    if (sscanf(pBlock->vg_path, "/dev/vg%d%c", &vgNum, &rest) != 1) {
        syslog(LOG_ERR, "%s:%d bad vg path: '%s'", KLIB_SRC, __LINE__, pBlock->vg_path);
        return 0;
    }
    snprintf(pBlock->path, sizeof pBlock->path, "/volume%d", vgNum);
    return 1;
}

// A new space for the array from its block and, when found, its group.
SPACE_INFO *MapSpaceMake(const RAID_INFO *pArray, const KEST_BLOCK *pBlock, const LVM_VG_SB *pVg)
{
    RAID_INFO *copy = KESTRAIDInfoDup(pArray);
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to dup RAID", KLIB_SRC, __LINE__);
        return nullptr;
    }
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    if (s == nullptr) {
        KESTRAIDInfoFree(copy);
        return nullptr;
    }
    s->space_type = pBlock->type;
    bool fits = true;
    switch (pBlock->type) {
    case SPACE_TYPE_SSD_CACHE: fits = MapFmt(s->path, "@ssd_cache:%s", pBlock->path); break;
    case SPACE_TYPE_UNUSED: fits = MapFmt(s->path, "%s", "@unused"); break;
    case SPACE_TYPE_POOL: fits = MapFmt(s->path, "%s", "@storage_pool"); break;
    default: fits = MapFmt(s->path, "%s", pBlock->path); break;
    }
    if (KESTRAIDListPush(&s->raids, copy) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to push RAID info [%s] into list, errno=%m", KLIB_SRC, __LINE__, pArray->path);
        KESTRAIDInfoFree(copy);
        KESTSpaceInfoListFree(s);
        return nullptr;
    }
    if (pBlock->lvm == 0 || !fits) {
        if (fits && MapFmt(s->device, "%s", pArray->path))
            return s;
        syslog(LOG_ERR, "%s:%d path of '%s' too long", KLIB_SRC, __LINE__, pArray->path);
        KESTSpaceInfoListFree(s);
        return nullptr;
    }
    LVM_VG_INFO *vg = KESTLVMVGInfoAlloc();
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc LVM VG info, errno=%m", KLIB_SRC, __LINE__);
        KESTSpaceInfoListFree(s);
        return nullptr;
    }
    s->vg = vg;
    snprintf(vg->path, sizeof vg->path, "%s", pBlock->vg_path);
    snprintf(vg->uuid, sizeof vg->uuid, "%s", pBlock->vg_uuid);
    if (strncmp(vg->path, "/dev/", 5) == 0)
        snprintf(vg->name, sizeof vg->name, "%s", vg->path + 5);
    vg->designedPVCount = pBlock->pv_count;
    if (pVg != nullptr) {
        vg->totalSize = pVg->size;
        vg->freeSize = pVg->free;
        vg->extentSize = pVg->extentSize;
        vg->status = 1;
        vg->lvs = KESTLVMLVInfoListDup(pVg->lvs);
        for (LVM_LV_INFO *lv = vg->lvs; lv != nullptr; lv = lv->next) {
            // What the LV stands for comes from its name alone: one that does
            // not parse stays out of the volumes and LUNs.
            lv->targetPath[0] = '\0';
            lv->type = 0;
            SPACE_POOL_LV key = {pBlock, lv->name, vg->path};
            if (KESTSpacePoolLVNameParse(&key, lv->targetPath, sizeof lv->targetPath, &lv->type) != 0) {
                lv->targetPath[0] = '\0';
                lv->type = 0;
            }
        }
    }
    switch (s->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED: fits = fits && MapFmt(s->device, "%s/lv", vg->path); break;
    case SPACE_TYPE_POOL: fits = fits && MapFmt(s->device, "%s", vg->path); break;
    default: syslog(LOG_ERR, "%s:%d unknown space type: %d", KLIB_SRC, __LINE__, int(s->space_type)); break;
    }
    if (!fits) {
        syslog(LOG_ERR, "%s:%d path of '%s' too long", KLIB_SRC, __LINE__, pArray->path);
        KESTSpaceInfoListFree(s);
        return nullptr;
    }
    return s;
}

// The description entries of a space.
void MapMetaAdd(const SPACE_INFO *pSpace, const KEST_BLOCK *pBlock, SPACE_META **ppMeta)
{
    switch (pSpace->space_type) {
    case SPACE_TYPE_POOL: {
        KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
        KLIBSZLIST *keys = nullptr;
        if (hash == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc hash", KLIB_SRC, __LINE__);
        } else if (KESTSpacePoolMetaEnum(pSpace->device, &hash) < 0) {
            syslog(LOG_ERR, "%s:%d failed to enum pool meta of '%s'", KLIB_SRC, __LINE__, pSpace->device);
        } else if ((keys = KLIBCSzListAlloc(128)) == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc list", KLIB_SRC, __LINE__);
        } else if (KLIBCSzHashEnumKey(hash, &keys) < 0) {
            syslog(LOG_ERR, "%s:%d failed to enum key of hash", KLIB_SRC, __LINE__);
        } else {
            for (int i = 0; i < keys->nItem; ++i) {
                const char *key = KLIBCSzListGet(keys, i);
                if (strncmp(key, "volume_", 7) != 0)
                    continue;
                SPACE_META *m = KESTSpaceMetaAlloc();
                if (m == nullptr)
                    break;
                if (!MapFmt(m->name, "%s/%s", pSpace->device, key)) {
                    KESTSpaceMetaFree(m);
                    continue;
                }
                const char *value = KLIBCSzHashGetValue(hash, key);
                snprintf(m->desc, sizeof m->desc, "%s", value != nullptr ? value : "");
                if (KESTSpaceMetaPush(ppMeta, m) != 0)
                    KESTSpaceMetaFree(m);
            }
        }
        KLIBCSzListFree(keys);
        KLIBCSzHashFree(hash);
        SpaceMetaBuild(pSpace, pBlock, ppMeta);
        break;
    }
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_UNUSED: SpaceMetaBuild(pSpace, pBlock, ppMeta); break;
    default: break;
    }
}

struct MapGather {
    SPACE_INFO *built = nullptr;
    SPACE_META *meta = nullptr;
    int count = 0;
};

// One array of the list. 0; -1 when it cannot be read (its uuid or its
// members' super blocks), which fails the dump: a map written without it
// would lose its space for good. Other problems are logged and leave it out.
int MapArrayAdd(RAID_INFO *a, LVM_VG_SB_LIST *pVgs, KEST_BLOCK *pBlock, MapGather *g)
{
    SPACE_INFO *s = nullptr;
    if (a->pDisks == nullptr) {
        if (SpaceMapPoolAndVolumesEnum(a, g->built, &s) == 1 && s != nullptr) {
            if (KESTSpaceInfoPush(&g->built, s) != 0)
                KESTSpaceInfoListFree(s);
            else
                ++g->count;
        }
        return 0;
    }
    int uuid = KESTRAIDUUIDGet(a->path, a->uuid, sizeof a->uuid);
    if (uuid < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get the uuid of %s", KLIB_SRC, __LINE__, a->path);
        return -1;
    }
    if (uuid == 0)
        return 0; // stopped in the meantime
    KESTSpaceBlockInit(pBlock);
    int md = 0;
    char rest = 0;
    if (sscanf(a->path, "/dev/md%d%c", &md, &rest) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get mdId: %s", KLIB_SRC, __LINE__, a->path);
        return 0;
    }
    if (md > 100) {
        if (MapVirtualBlockGet(a, md, pVgs, pBlock) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get kest block: %s", KLIB_SRC, __LINE__, a->path);
            return 0;
        }
    } else {
        int rc = KESTSpaceRaidBlockGet(a, pBlock);
        if (rc != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get KEST-block of '%s', ret=%d", KLIB_SRC, __LINE__, a->path, rc);
            syslog(LOG_ERR, "%s:%d Failed to get kest block: %s", KLIB_SRC, __LINE__, a->path);
            return rc < 0 ? -1 : 0;
        }
    }
    LVM_VG_SB *vg = nullptr;
    if (pBlock->lvm == 1) {
        SPACE_FILTER sameVg = {};
        sameVg.vg_uuid = pBlock->vg_uuid;
        SPACE_INFO *holder = nullptr;
        if (KESTSpaceInfoSearch(g->built, &sameVg, &holder) == 1 && holder != nullptr) {
            // Another array of a group already recorded (a hybrid layout).
            RAID_INFO *copy = KESTRAIDInfoDup(a);
            if (copy == nullptr || KESTRAIDListPush(&holder->raids, copy) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to push RAID info [%s] into list, errno=%m", KLIB_SRC, __LINE__,
                       a->path);
                KESTRAIDInfoFree(copy);
            }
            return 0;
        }
        LVM_VG_SB_KEY key = {pBlock->vg_uuid, nullptr};
        if (KESTLVMVGSbListSearch(pVgs, &key, &vg) != 1)
            vg = nullptr;
        // A group the tools no longer list: the space as the map has it, if any.
        if (vg == nullptr && SpaceMapPoolAndVolumesEnum(a, g->built, &s) != 1)
            s = nullptr;
    }
    if (s == nullptr)
        s = MapSpaceMake(a, pBlock, vg);
    if (s == nullptr)
        return 0;
    MapMetaAdd(s, pBlock, &g->meta);
    if (KESTSpaceInfoPush(&g->built, s) != 0) {
        KESTSpaceInfoListFree(s);
        return 0;
    }
    ++g->count;
    return 0;
}

// The map, its history copy and the description file, under lock_space. 0, -1.
int MapFilesWrite(SPACE_INFO *pBuilt, SPACE_META *pMeta)
{
    if (KLIBCFileLock(kMapLock, kspace::MapLockWait()) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        syslog(LOG_ERR, "%s:%d Cannot lock for volume/iSCSI description file. errno=[%X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    int result = -1;
    do {
        if (KESTSpaceTmpFolderCreate() != 0) {
            syslog(LOG_ERR, "%s:%d Failed to create '/tmp/space'", KLIB_SRC, __LINE__);
            break;
        }
        // The descriptions go before the map: the map is what says a change
        // was dumped (a deletion run again after a kill finds its space in the
        // map until then), so nothing may be left to write once it is renamed.
        if (KESTSpaceMetaDump2File(pMeta) != 0)
            syslog(LOG_ERR, "%s:%d Failed to dump space meta data", KLIB_SRC, __LINE__);
        // Rebuilt beside the map and renamed over it: readers see a whole
        // document, and the map never becomes writable by others.
        kfile::FileRewrite rw;
        if (uint32_t e = rw.BeginReplace(SPACE_MAP_FILE, 0644); e != 0) {
            syslog(LOG_ERR, "%s:%d Failed to fopen '%s.tmp', errno=%m", KLIB_SRC, __LINE__, SPACE_MAP_FILE);
            KLIB_ERR(e);
            break;
        }
        SPACE_MAP_CONTEXT ctx = {rw.Out(), SPACE_MAP_LEVEL_MAP};
        SpaceMapFileWrite(&ctx, pBuilt);
        uint32_t e = ferror(rw.Out()) ? ERR_WRITE_FAILED : rw.Commit();
        if (e != 0) {
            rw.Abort();
            syslog(LOG_ERR, "%s:%d Failed to rename %s.tmp to %s, errno=%m", KLIB_SRC, __LINE__, SPACE_MAP_FILE,
                   SPACE_MAP_FILE);
            KLIB_ERR(e);
            break;
        }
        if (SpaceHistoryArchive(pBuilt) != 0)
            break;
        result = 0;
    } while (false);
    if (KLIBCFileUnlock(kMapLockBit) != 0)
        syslog(LOG_ERR, "%s:%d Failed to unlock for volume/iSCSI description file. errno=[%X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
    return result;
}

// The last map written: the map, else (after a start, /tmp emptied) the
// newest history copy. NULL when there is none or it does not read.
SPACE_INFO *MapLastWritten()
{
    SPACE_INFO *last = nullptr;
    if (KESTSpaceMapFileParse(SPACE_MAP_FILE, &last) > 0)
        return last;
    KESTSpaceInfoListFree(last);
    last = nullptr;
    std::string newest;
    if (DIR *d = opendir(SPACE_HISTORY_FOLDER)) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("space_history_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml" &&
                name > newest)
                newest = name;
        }
        closedir(d);
    }
    if (newest.empty())
        return nullptr;
    if (KESTSpaceMapFileParse((std::string(SPACE_HISTORY_FOLDER "/") + newest).c_str(), &last) > 0)
        return last;
    KESTSpaceInfoListFree(last);
    return nullptr;
}

// Where the last map listed one of the space's arrays (by uuid) under the
// same path: its place there, else SIZE_MAX.
size_t MapLastPlace(const SPACE_INFO *pSpace, const SPACE_INFO *pLast)
{
    size_t place = 0;
    for (const SPACE_INFO *l = pLast; l != nullptr; l = l->next, ++place) {
        if (strcmp(l->path, pSpace->path) != 0)
            continue;
        for (const RAID_INFO_LIST *a = pSpace->raids; a != nullptr; a = a->next)
            for (const RAID_INFO_LIST *b = l->raids; b != nullptr; b = b->next)
                if (a->pInfo != nullptr && b->pInfo != nullptr && a->pInfo->uuid[0] != '\0' &&
                    strcmp(a->pInfo->uuid, b->pInfo->uuid) == 0)
                    return place;
    }
    return SIZE_MAX;
}

// Spaces that name the same path (a disk carried from another unit names
// its own /volume1): all are kept, in the order the last map had them (by
// their arrays' uuids), those it did not list after them, so that a lookup
// by path goes on answering this unit's own space and not the newcomer.
// Without a last map the order stays.
void MapOwnFirst(SPACE_INFO **ppBuilt)
{
    std::vector<SPACE_INFO *> nodes;
    for (SPACE_INFO *s = *ppBuilt; s != nullptr; s = s->next)
        nodes.push_back(s);
    bool shared = false;
    for (size_t i = 0; i < nodes.size() && !shared; ++i)
        for (size_t j = i + 1; j < nodes.size() && !shared; ++j)
            shared = nodes[i]->path[0] == '/' && strcmp(nodes[i]->path, nodes[j]->path) == 0;
    if (!shared)
        return;
    SPACE_INFO *last = MapLastWritten();
    if (last == nullptr)
        return;
    std::vector<bool> done(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (done[i] || nodes[i]->path[0] != '/')
            continue;
        // The places of this path's spaces, filled again in the last map's order.
        std::vector<size_t> slots;
        for (size_t j = i; j < nodes.size(); ++j)
            if (strcmp(nodes[j]->path, nodes[i]->path) == 0)
                slots.push_back(j);
        std::vector<SPACE_INFO *> same;
        for (size_t j : slots) {
            same.push_back(nodes[j]);
            done[j] = true;
        }
        std::stable_sort(same.begin(), same.end(), [last](const SPACE_INFO *x, const SPACE_INFO *y) {
            return MapLastPlace(x, last) < MapLastPlace(y, last);
        });
        for (size_t k = 0; k < slots.size(); ++k)
            nodes[slots[k]] = same[k];
    }
    KESTSpaceInfoListFree(last);
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    *ppBuilt = nodes.front();
}

// Deletions killed in their disks' steps, which nobody runs now, finished
// before the arrays are read: a space whose super blocks are gone is no
// longer listed, and its record is then the only thing that still reaches
// its arrays. The devices whose record may go once the map is written, each
// with its hold, kept until then so that no deletion of it starts meanwhile.
std::vector<std::pair<std::string, int>> MapPendingDeletesFinish()
{
    std::vector<std::pair<std::string, int>> done;
    kspace::DeleteRecordLocksSweep();
    for (const std::string &dev : kspace::DeleteRecordDevices()) {
        int fd = kspace::DeleteRecordHold(dev.c_str(), false);
        if (fd < 0)
            continue; // its deletion is running
        kspace::DeleteRecord record;
        if (kspace::DeleteRecordRead(dev.c_str(), &record) == 1 && record.disks) {
            if (kspace::DeleteRecordFinish(record) == 0) {
                done.emplace_back(dev, fd);
                continue;
            }
            syslog(LOG_ERR, "%s:%d failed to finish the deletion of %s", KLIB_SRC, __LINE__, dev.c_str());
        }
        kspace::DeleteRecordRelease(dev.c_str(), fd);
    }
    return done;
}

}  // namespace

int KESTSpaceMapFileDump(void)
{
    const std::vector<std::pair<std::string, int>> finished = MapPendingDeletesFinish();
    MapGather g;
    int result = -1;
    LVM_VG_SB_LIST *vgs = nullptr;
    RAID_INFO_LIST *arrays = nullptr;
    KEST_BLOCK *block = nullptr;
    do {
        if (KLIBCConfSupportRaid() == 0 && MapPlainVolumeAdd(&g.built, &g.count) != 0)
            break;
        if (KESTLVMVGSbEnum(&vgs) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to enum LVM VG list", KLIB_SRC, __LINE__);
            break;
        }
        // A list that cannot be read is not an empty one: the map, its
        // history and the descriptions stay as they are.
        int nArrays = KESTRAIDInfoEnum(&arrays);
        if (nArrays < 0) {
            syslog(LOG_ERR, "%s:%d failed to enum RAID info, errno=0X%X", KLIB_SRC, __LINE__, KLIBCErrGet());
            break;
        }
        if (nArrays > 0) {
            block = KESTSpaceBlockAlloc();
            if (block == nullptr) {
                syslog(LOG_ERR, "%s:%d Failed to alloc space block", KLIB_SRC, __LINE__);
                break;
            }
            bool unread = false;
            for (RAID_INFO_LIST *n = arrays; n != nullptr && !unread; n = n->next) {
                RAID_INFO *a = n->pInfo;
                // The system and swap arrays hold no space.
                if (a == nullptr || strcmp(a->path, "/dev/md0") == 0 || strcmp(a->path, "/dev/md1") == 0)
                    continue;
                unread = MapArrayAdd(a, vgs, block, &g) != 0;
            }
            if (unread) {
                syslog(LOG_ERR, "%s:%d failed to read every array, the map is kept", KLIB_SRC, __LINE__);
                break;
            }
        }
        KESTRAIDInfoListFree(arrays);
        arrays = nullptr;
        KESTLVMVGSbListFree(vgs);
        vgs = nullptr;
        KESTSpaceBlockFree(block);
        block = nullptr;
        MapOwnFirst(&g.built);
        if (MapFilesWrite(g.built, g.meta) == 0) {
            result = g.count;
            for (const auto &f : finished)
                kspace::DeleteRecordDrop(f.first.c_str());
        }
    } while (false);
    for (const auto &f : finished)
        kspace::DeleteRecordRelease(f.first.c_str(), f.second);
    KESTRAIDInfoListFree(arrays);
    KESTLVMVGSbListFree(vgs);
    KESTSpaceBlockFree(block);
    KESTSpaceInfoListFree(g.built);
    KESTSpaceMetaFree(g.meta);
    return result;
}
