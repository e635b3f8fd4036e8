// One of the enumeration's steps: reports under its source's name.
#undef KLIB_SRC
// Puts the mounted volumes of USB disks at the head of a list. UsbDiskNames copies the disk names
// first, and the walk then queries each disk, passes over backup disks and adds either the mounts
// found for its partitions or the whole disk as one volume. Trouble with a single disk mostly
// skips it, while a lack of memory or an unreadable mount table ends the walk with the nodes so
// far.
#define KLIB_SRC "volume_mount_vol_all_enum"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <syslog.h>
#include <vector>

#include "kest/disk.h"
#include "kest/usb.h"
#include "kest/usbbkp.h"
#include "kest/volume.h"
#include "volume/volume_ext_internal.h"

namespace {

// The USB disk names of the hot-plug table: empty when there are none or
// they cannot be read (logged).
std::vector<std::string> UsbDiskNames()
{
    int needed = 0;
    // The call without a buffer only asks for the count and the bytes needed; the second call
    // below fills a buffer of that size.
    const int count = KESTUSBDevEnum(USB_DEV_DISK, nullptr, 0, &needed);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum USB device.", KLIB_SRC, __LINE__);
        return {};
    }
    if (count == 0 || needed <= 0) return {};
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char *>(std::calloc(1, size_t(needed))), &std::free);
    if (!buf) {
        syslog(LOG_ERR, "%s:%d Failed to calloc(%d).", KLIB_SRC, __LINE__, needed);
        return {};
    }
    int filled = 0;
    const int again = KESTUSBDevEnum(USB_DEV_DISK, buf.get(), needed, &filled);
    if (again < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum USB device.", KLIB_SRC, __LINE__);
        return {};
    }
    std::vector<std::string> names;
    // Disks can come or go between the two calls, so the smaller count limits the walk.
    for (int i = 0; i < (again < count ? again : count); ++i) {
        char *p = nullptr;
        // The buffer begins with an array of string pointers. Each string is copied into names
        // because the buffer is freed on return.
        std::memcpy(&p, buf.get() + size_t(i) * sizeof(char *), sizeof p);
        names.emplace_back(p);
    }
    return names;
}

} // namespace

KESTVOLINFOLIST *KESTMountVolUSBEnum(int onlyOne, KESTVOLINFOLIST *pList)
{
    // With onlyOne set, a volume found by an earlier step already answers the request.
    if (onlyOne && pList != nullptr) return pList;
    std::unique_ptr<VOLUME_PARTS_INFO, decltype(&std::free)> parts(nullptr, &std::free);
    for (const std::string &name : UsbDiskNames()) {
        USB_DEV_INFO dev{};
        EXT_VOLUME_INFO vol{};
        if (KESTUSBDevGetInfo(name.c_str(), &dev) != 0) continue;
        // A disk without a mount is no failure here, but a mount table that cannot be read is, and
        // the next disk would need it too.
        if (KESTDiskUSBDevGetVolInfo(name.c_str(), &vol) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get USB volume info.", KLIB_SRC, __LINE__);
            break;
        }
        uint8_t sector[512];
        int32_t fsId = -1;
        if (KESTUSBBkpIsDevBkpDisk(name.c_str(), sector, &fsId) == 0) continue;
        // Allocated when the first disk gets this far, then reused, as KESTVolumePartsInfoGetByDev
        // clears it on each successful start.
        if (!parts) {
            parts.reset(static_cast<VOLUME_PARTS_INFO *>(std::calloc(1, sizeof(VOLUME_PARTS_INFO))));
            if (!parts) {
                syslog(LOG_ERR, "%s:%d Failed to calloc(%d).", KLIB_SRC, __LINE__, int(sizeof(VOLUME_PARTS_INFO)));
                break;
            }
        }
        if (KESTVolumePartsInfoGetByDev(name.c_str(), parts.get(), 1) != 0) continue;
        if (parts->count > 0) {
            pList = MountVolExternalListAdd(onlyOne, pList, parts.get(), name.c_str());
            if (onlyOne) break;
            continue;
        }
        // A file system on the whole disk.
        KESTVOLINFOLIST *pNode = nullptr;
        bool readOnly = false;
        // Class 0 makes NodeNew take the number from the mount path and refuse a path that does
        // not parse; the class is then set to USB below whatever the parse gave.
        const int added = kvol::VolumeNodeAdd(vol, 0, &pList, &pNode, &readOnly);
        if (added == kvol::kPathFitsNoNode) continue;
        if (added < 0) break;
        if (added == 0) continue;
        pNode->info.volClass = KEST_VOLUME_CLASS_USB;
        uint64_t mib = 0;
        // The disk is asked again at this point, so one that no longer answers is listed as not
        // writable.
        pNode->info.writable = KESTDiskUSBGetInfo(name.c_str(), &mib) == 0 && vol.state != 1 &&
                                       MountVolUSBDiskIsReady(name.c_str()) == 1 && !readOnly
                                   ? 1
                                   : 0;
        if (onlyOne) break;
    }
    return pList;
}
