// One of the enumeration's steps: reports under its source's name.
#undef KLIB_SRC
#define KLIB_SRC "volume_mount_vol_all_enum"
#include "kest/volume.h"
#include "volume/volume_ext_internal.h"

KESTVOLINFOLIST *MountVolExternalListAdd(int onlyOne, KESTVOLINFOLIST *pList, const VOLUME_PARTS_INFO *pParts,
                                         const char *szDevName)
{
    if (pParts == nullptr) return pList;
    const int ready = MountVolUSBDiskIsReady(szDevName);
    for (int i = 0; i < pParts->count && i < EXT_VOLUME_MAX_PARTS; ++i) {
        const EXT_VOLUME_INFO &vol = pParts->entries[i].volume;
        KESTVOLINFOLIST *pNode = nullptr;
        bool readOnly = false;
        const int added = kvol::VolumeNodeAdd(vol, 0, &pList, &pNode, &readOnly);
        // A path no node holds hides none of the volumes after it.
        if (added == kvol::kPathFitsNoNode) continue;
        if (added < 0) break;
        if (added == 0) continue;
        pNode->info.mounted = vol.mounted;
        pNode->info.writable = vol.mounted;
        if (vol.state == 1 || vol.state == 2 || readOnly || ready == 0) pNode->info.writable = 0;
        if (onlyOne) break;
    }
    return pList;
}
