// One of the enumeration's steps: reports under its source's name.
#undef KLIB_SRC
// Puts the mounted volumes of eSATA disks at the head of a list. Names come from the port
// enumeration, and each disk is then queried and skipped if it is a backup disk. Disks with
// entries in the partition table of mounts go through MountVolExternalListAdd, the others through
// VolumeNodeAdd as one volume. Failures return the list gathered so far, so the caller cannot tell
// them from having no disks.
#define KLIB_SRC "volume_mount_vol_all_enum"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <syslog.h>
#include <vector>

#include "kest/external.h"
#include "kest/sata.h"
#include "kest/usbbkp.h"
#include "kest/volume.h"
#include "volume/volume_ext_internal.h"

KESTVOLINFOLIST *KESTMountVolSATAEnum(int onlyOne, KESTVOLINFOLIST *pList)
{
    KLIBSZLIST *pNames = KLIBCSzListAlloc(1024);
    if (pNames == nullptr) return pList;
    if (KESTExternalDiskPortEnum(DISK_PORT_TYPE_ESATA, &pNames) != 0) {
        KLIBCSzListFree(pNames);
        return pList;
    }
    std::vector<std::string> names;
    // Taken from the unfiltered count, so "hdc" stands in only when no disk was named at all, not
    // when the names were too long.
    const bool noNames = pNames->nItem == 0;
    // A name longer than the 32-byte copy would be cut into another disk's.
    for (int i = 0; i < pNames->nItem; ++i)
        if (std::strlen(pNames->items[i]) < 32) names.emplace_back(pNames->items[i]);
    KLIBCSzListFree(pNames);
    if (noNames) names.emplace_back("hdc");

    // One buffer serves all the disks, since KESTVolumePartsInfoGetByDev clears it before filling
    // it.
    std::unique_ptr<VOLUME_PARTS_INFO, decltype(&std::free)> parts(
        static_cast<VOLUME_PARTS_INFO *>(std::calloc(1, sizeof(VOLUME_PARTS_INFO))), &std::free);
    if (!parts) {
        syslog(LOG_ERR, "%s:%d Failed to calloc(%d).", KLIB_SRC, __LINE__, int(sizeof(VOLUME_PARTS_INFO)));
        return pList;
    }
    for (const std::string &name : names) {
        EXT_VOLUME_INFO vol{};
        if (KESTSATAGetVolInfo(name.c_str(), &vol) != 0) continue;
        // A backup disk is passed over: the disks behind it are listed still.
        uint8_t sector[512];
        int32_t fsId = -1;
        if (KESTUSBBkpIsDevBkpDisk(name.c_str(), sector, &fsId) == 0) continue;
        if (KESTVolumePartsInfoGetByDev(name.c_str(), parts.get(), 0) != 0) continue;
        if (parts->count > 0) {
            pList = MountVolExternalListAdd(onlyOne, pList, parts.get(), name.c_str());
            if (onlyOne) break;
            continue;
        }
        KESTVOLINFOLIST *pNode = nullptr;
        bool readOnly = false;
        // Passing the class keeps NodeNew from parsing the path, so these nodes have number 0.
        const int added = kvol::VolumeNodeAdd(vol, KEST_VOLUME_CLASS_ESATA, &pList, &pNode, &readOnly);
        if (added == kvol::kPathFitsNoNode) continue;
        // Only -1 ends the walk, and the nodes already gathered are kept; the other results
        // concern this disk alone.
        if (added < 0) break;
        if (added == 0) continue;
        // The node comes with writable 0, and it is raised only if the state, the mount and the
        // disk's readiness all allow writing.
        pNode->info.writable =
            vol.state == 1 || vol.state == 2 || MountVolUSBDiskIsReady(name.c_str()) == 0 || readOnly ? 0 : 1;
        if (onlyOne) break;
    }
    return pList;
}
