/*
 * Writes a list of spaces as the XML map that KESTSpaceMapFileParse reads, to the stream carried
 * by the context. Each space becomes an element with its device part, holding raids and perhaps a
 * volume group, followed by its reference part, holding volumes or LUNs chosen by space type. That
 * order matters to the reader, which needs the group before it can attach a pool's volumes.
 * Nesting depth is passed down as a tab count.
 */
#include <cinttypes>
#include <cstdio>
#include <syslog.h>

#include "space_internal.h"

namespace {

void MapOpen(FILE *out, int tabs, const char *szTag)
{
    SpaceMapIndentWrite(out, tabs);
    fprintf(out, "<%s>\n", szTag);
}

void MapClose(FILE *out, int tabs, const char *szTag)
{
    SpaceMapIndentWrite(out, tabs);
    fprintf(out, "</%s>\n", szTag);
}

// With a group, the raids in the list are written inside it, skipping entries without info;
// without one, just the first raid is written, directly under device.
void MapDeviceWrite(const SPACE_MAP_CONTEXT *pCtx, const SPACE_INFO *pSpace)
{
    FILE *out = pCtx->stream;
    MapOpen(out, 2, "device");
    if (const LVM_VG_INFO *vg = pSpace->vg) {
        SpaceMapIndentWrite(out, 3);
        fputs("<lvm", out);
        // Attribute names here must stay among those LvmAttrsRead knows: it drops the whole group
        // on a name it does not recognise.
        kspace::MapAttrWrite(out, "path", vg->path);
        kspace::MapAttrWrite(out, "uuid", vg->uuid);
        kspace::MapAttrWriteU64(out, "designed_pv_counts", vg->designedPVCount);
        // Any status other than 0 is written as "normal" and comes back as 1, so finer values do
        // not survive a round trip.
        kspace::MapAttrWrite(out, "status", vg->status != 0 ? "normal" : "crashed");
        kspace::MapAttrWriteU64(out, "total_size", vg->totalSize);
        kspace::MapAttrWriteU64(out, "free_size", vg->freeSize);
        kspace::MapAttrWriteU64(out, "pe_size", vg->extentSize);
        fputs(">\n", out);
        MapOpen(out, 4, "raids");
        for (RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next)
            if (n->pInfo != nullptr)
                SpaceMapRaidWrite(pCtx, 5, n->pInfo);
        MapClose(out, 4, "raids");
        MapClose(out, 3, "lvm");
    } else if (pSpace->raids != nullptr && pSpace->raids->pInfo != nullptr) {
        SpaceMapRaidWrite(pCtx, 3, pSpace->raids->pInfo);
    }
    MapClose(out, 2, "device");
}

// The LVs of one type in a list element, or the space itself directly.
void MapTargetsWrite(FILE *out, const SPACE_INFO *pSpace, uint32_t lvType, bool fDirect)
{
    const bool volume = lvType == LVM_LV_TYPE_VOLUME;
    auto leaf = volume ? SpaceMapVolumeWrite : SpaceMapIscsiTrgWrite;
    // The direct form needs a space without a group. A volume space that has one falls through to
    // the list form, with its volumes taken from the group.
    if (fDirect && pSpace->vg == nullptr) {
        leaf(out, 3, pSpace->path, pSpace->device);
        return;
    }
    const char *list = volume ? "volumes" : "iscsitrgs";
    // The list element is written even when no volume of this type exists, so a pool always gets
    // both lists.
    MapOpen(out, 3, list);
    if (pSpace->vg != nullptr)
        for (const LVM_LV_INFO *lv = pSpace->vg->lvs; lv != nullptr; lv = lv->next)
            if (lv->type == lvType)
                leaf(out, 4, lv->targetPath, lv->path);
    MapClose(out, 3, list);
}

void MapReferenceWrite(FILE *out, const SPACE_INFO *pSpace)
{
    MapOpen(out, 2, "reference");
    switch (pSpace->space_type) {
    case SPACE_TYPE_VOLUME:
        MapTargetsWrite(out, pSpace, LVM_LV_TYPE_VOLUME, true);
        break;
    case SPACE_TYPE_ISCSI:
        MapTargetsWrite(out, pSpace, LVM_LV_TYPE_ISCSI, true);
        break;
    case SPACE_TYPE_POOL:
        MapTargetsWrite(out, pSpace, LVM_LV_TYPE_VOLUME, false);
        MapTargetsWrite(out, pSpace, LVM_LV_TYPE_ISCSI, false);
        break;
    case SPACE_TYPE_SSD_CACHE:
    // These types have no targets, so their reference element stays empty.
    case SPACE_TYPE_UNUSED:
        break;
    default:
        // Once for the volume part, once for the LUN part.
        syslog(LOG_ERR, "%s:%d unknown space type: %d", KLIB_SRC, __LINE__, int(pSpace->space_type));
        syslog(LOG_ERR, "%s:%d unknown space type: %d", KLIB_SRC, __LINE__, int(pSpace->space_type));
        break;
    }
    MapClose(out, 2, "reference");
}

}  // namespace

void SpaceMapFileWrite(const SPACE_MAP_CONTEXT *pCtx, SPACE_INFO *pList)
{
    if (pCtx == nullptr || pCtx->stream == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return;
    }
    FILE *out = pCtx->stream;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
    MapOpen(out, 0, "spaces");
    for (const SPACE_INFO *s = pList; s != nullptr; s = s->next) {
        SpaceMapIndentWrite(out, 1);
        fputs("<space", out);
        // Has to precede reference: SpaceAttrsRead copies the device into pool_device at the
        // moment it meets reference.
        kspace::MapAttrWrite(out, "path", s->device);
        kspace::MapAttrWrite(out, "reference", s->path);
        fputs(" >\n", out);
        MapDeviceWrite(pCtx, s);
        MapReferenceWrite(out, s);
        MapClose(out, 1, "space");
    }
    MapClose(out, 0, "spaces");
}
