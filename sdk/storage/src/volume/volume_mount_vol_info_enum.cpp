/*
 * Lists the volume spaces, mounted or not, in ascending order of their numbers. Each space's path
 * is parsed for number and class, a zeroed node is filled, and MountStateFill adds what the
 * mounted file system tells. An empty result can mean a failure as well as no volumes.
 */
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/space.h"
#include "kest/volume.h"

namespace {

void MountStateFill(const SPACE_INFO *s, KESTVOLINFO *v)
{
    FS_INFO *fs = nullptr;
    // A failed lookup is treated like a missing mount: the volume stays in the list with mounted
    // 0, no sizes and fsType -1.
    if (FSInfoGet(v->mountPath, &fs) > 0 && fs != nullptr) {
        v->mounted = 1;
        // A crashed space or a read-only mount takes no writes.
        v->writable = KESTSpaceIsCrashed(s) == 0 && fs->access == FS_ACCESS_RW ? 1 : 0;
        v->availBytes = fs->availBytes;
        v->totalBytes = fs->totalBytes;
        v->fsType = fs->type;
    } else {
        v->mounted = 0;
        v->writable = 0;
        v->availBytes = v->totalBytes = 0;
        v->fsType = -1;
    }
    FSInfoFree(fs);
}

}  // namespace

KESTVOLINFOLIST *KESTMountVolInfoEnum(int onlyFirst)
{
    SPACE_INFO *spaces = nullptr;
    if (KESTSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &spaces) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum volume info", KLIB_SRC, __LINE__);
        return nullptr;
    }
    KESTVOLINFOLIST *list = nullptr;
    for (const SPACE_INFO *s = spaces; s != nullptr; s = s->next) {
        KESTVOLPATH vp{};
        // One odd map entry must not hide every volume: it alone is left out.
        if (KESTVolumePathParse(s->path, &vp) < 1) {
            syslog(LOG_ERR, "%s:%d Failed to parse volume path: %s", KLIB_SRC, __LINE__, s->path);
            continue;
        }
        auto *node = static_cast<KESTVOLINFOLIST *>(calloc(1, sizeof(KESTVOLINFOLIST)));
        if (node == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            // The nodes so far and the space list both belong to this function, so both are
            // released before giving up.
            KESTMountVolInfoListFree(list);
            KESTSpaceInfoListFree(spaces);
            return nullptr;
        }
        KESTVOLINFO *v = &node->info;
        v->number = vp.number;
        v->volClass = vp.volClass;
        v->containerType = s->container_type;
        // MountStateFill looks the mount up by this copy, so it must be in place before that call.
        snprintf(v->mountPath, sizeof(v->mountPath), "%.31s", s->path);
        snprintf(v->device, sizeof(v->device), "%.31s", s->top_layer_device[0] != '\0' ? s->top_layer_device : s->device);
        MountStateFill(s, v);
        // Pushing at the head reverses the order of the spaces. The stable sort at the end puts
        // the numbers in order but leaves equal numbers reversed.
        node->next = list;
        list = node;
        // This keeps the first space whose path parses, which need not be the lowest number.
        if (onlyFirst != 0)
            break;
    }
    KESTSpaceInfoListFree(spaces);
    return MountVolInfoListSort(list);
}
