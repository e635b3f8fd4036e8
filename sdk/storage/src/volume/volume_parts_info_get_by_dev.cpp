/*
 * Describes a USB or eSATA disk together with its mounts. The disk's own state, number and name
 * are settled first; then the mount table is walked and the lines of this device become entries,
 * with ShareResolve naming the share and SizesFill measuring it. The backup check for unmounted
 * disks and the disk size come last. Disk trouble shows in state while the result stays 0; -1 is
 * kept for bad arguments and an unreadable mount table.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/usb.h"
#include "kest/usbbkp.h"
#include "kest/volume.h"
#include "keststorage/usb_text.h"
#include "volume/volume_ext_internal.h"

namespace {

// File-system ids 0..4 by name, for a backup disk without mounts.
constexpr const char *kBackupFsNames[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs"};

} // namespace

int KESTVolumePartsInfoGetByDev(const char *szDevName, VOLUME_PARTS_INFO *pParts, int isUSB)
{
    // The name goes into "/dev/<name>" and the hot-plug tables' keys.
    if (szDevName == nullptr || pParts == nullptr || !kusb::PlainName(szDevName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const bool card = USBDevIsCardReader(szDevName) > 0;
    const std::string devPath = std::string("/dev/") + szDevName;
    std::memset(pParts, 0, sizeof *pParts);
    // Clearing leaves 0, so -1 is set to stand for a number not yet found.
    pParts->number = -1;
    const kvol::ExtClass &cls = isUSB ? kvol::kUSBClass : kvol::kSATAClass;

    uint64_t mib = 0;
    uint8_t sector[512];
    if (isUSB && KESTDiskUSBGetInfo(szDevName, &mib) != 0) pParts->state = 2;
    if (KESTReadOneSectorFromDev(szDevName, 0, sector) != 0) pParts->state = 2;

    const char *szWord = card ? kvol::kCardWord : cls.szDiskWord;
    const DISK_PORT_TYPE port = isUSB ? DISK_PORT_TYPE_USB : DISK_PORT_TYPE_ESATA;
    if (KESTDiskDevGetPostfixNumber(szDevName, &pParts->number, port) != 0) {
        syslog(LOG_ERR, "%s:%d Dev:%s cannot find PostfixNumber.", KLIB_SRC, __LINE__, szDevName);
        kvol::CopyField(pParts->name, szWord);
        pParts->state = 2;
    } else {
        // A card reader is labelled 1 whatever its postfix number, here and in the entries below.
        kvol::CopyField(pParts->name, kvol::Label(szWord, card ? 1 : pParts->number, -1));
    }

    KLIBSZLIST *pLines = kvol::MountLinesReadLogged(KLIB_SRC, __LINE__);
    if (pLines == nullptr) return -1;
    for (int i = 0; i < pLines->nItem; ++i) {
        kvol::MountLine m;
        int32_t part = -1;
        if (!kvol::MountLineSplit(pLines->items[i], &m) || m.type == "aufs" || !kvol::MountDevMatch(m.dev, szDevName, &part))
            continue;
        // Tested before an entry is taken, which keeps the index inside the array; further mounts
        // are logged and left out.
        if (pParts->count >= EXT_VOLUME_MAX_PARTS) {
            syslog(LOG_ERR, "%s:%d Dev:%s has more than %d partitions", KLIB_SRC, __LINE__, szDevName,
                   EXT_VOLUME_MAX_PARTS);
            continue;
        }
        VOLUME_PART_ENTRY &e = pParts->entries[pParts->count];
        EXT_VOLUME_INFO &v = e.volume;
        e.partition = part;
        // The path must be in the entry before ShareResolve and SizesFill, which work from it.
        kvol::CopyField(v.mountPath, m.dir);
        kvol::CopyField(v.fileSystem, kvol::FsName(m.type));

        const kvol::ShareFrom from = kvol::ShareResolve(szDevName, cls, &v);
        if (from == kvol::ShareFrom::BackupDisk) pParts->backupDisk = 1;
        if (from == kvol::ShareFrom::ShareWord && card) {
            // Partition 2 of a card gives "sdshare1-2"; a mount of the whole card has part -1 and
            // gives "sdshare1".
            kvol::CopyField(v.shareName, part > 0 ? "sdshare1-" + std::to_string(part) : std::string("sdshare1"));
        } else if (isUSB && (from == kvol::ShareFrom::ShareWord || from == kvol::ShareFrom::BackupWord)) {
            kvol::ShareNameComplete(&v, pParts->number);
        }
        // This points at the text inside the entry, so it holds only while pParts stays where it
        // is.
        pParts->shareNames[pParts->count] = v.shareName;
        kvol::CopyField(v.label, kvol::Label(szWord, card ? 1 : pParts->number, part));

        v.state = kvol::SizesFill(v.mountPath, &v) ? 0 : 2;
        // Tested last, so "corrupt" replaces the 2 of a failed size query;
        // KESTDiskUSBDevGetVolInfo ranks the two the other way round.
        if (m.opts.find("corrupt") != std::string_view::npos) v.state = 1;
        v.mounted = 1;
        ++pParts->count;
    }
    KLIBCSzListFree(pLines);

    int32_t fsId = -1;
    // Mounted disks were already judged by ShareResolve in the loop. An id outside 0 to 4 still
    // marks the backup disk but leaves its file system name empty.
    if (pParts->count == 0 && KESTUSBBkpIsDevBkpDisk(szDevName, sector, &fsId) == 0) {
        pParts->backupDisk = 1;
        if (fsId >= 0 && fsId <= 4) kvol::CopyField(pParts->backupFileSystem, kBackupFsNames[fsId]);
    }
    uint64_t sectors = 0;
    if (KESTDiskSizeGet(devPath.c_str(), &sectors) > 0) {
        // 2048 sectors of 512 bytes make one MiB, so 4194304 sectors give 2048. If the size cannot
        // be read, diskSize stays 0 and the call still succeeds.
        pParts->diskSize = sectors / 2048;
        pParts->diskUsed = 0;
    } else {
        syslog(LOG_ERR, "%s:%d failed to get disk '%s' size", KLIB_SRC, __LINE__, devPath.c_str());
    }
    return 0;
}
