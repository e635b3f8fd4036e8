/*
 * Decides whether a USB disk is a backup disk. Sector 0 must carry the DOS signature and a first
 * partition of an accepted type and start, and the marker sector must then match. On the way it
 * reports the file system of partition 1, taken from the type byte or, for a Linux partition, from
 * a closer look at the partition.
 */
#include <string>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/fs.h"
#include "kest/usbbkp.h"
#include "keststorage/usb_text.h"

// The file-system id of a Linux partition 1: the signature's file system,
// else its ext type, else the model's default file system (-1 unknown).
static int32_t LinuxFsId(const std::string &devPath)
{
    char part[64];
    if (KESTDiskDevicePartitionPathGet(devPath.c_str(), 1, part, sizeof part) == 0) {
        if (FSKestSignatureCheck(part) == 1)
            return FS_TYPE_REISERFS;
        int ext = KESTFSGetExtTypeByVolPath(part);
        if (ext >= 0)
            return ext;
    }
    char defaultFs[16];
    // A missing setting is treated as "reiserfs".
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "defaultfs", defaultFs, sizeof defaultFs, 0) <= 0)
        snprintf(defaultFs, sizeof defaultFs, "%s", "reiserfs");
    int id = KESTFSGetFSIdByName(defaultFs);
    // A configured default outside these three is reported as unknown.
    return id == FS_TYPE_REISERFS || id == FS_TYPE_EXT3 || id == FS_TYPE_EXT4 ? id : FS_TYPE_UNKNOWN;
}

// buf must hold one sector and is used twice: first for sector 0, then for the marker sector,
// which is what it holds on success. The partition type is therefore taken before the marker
// check. *pFsId is set before that check too, so it can be written even when the result is -1.
int KESTUSBBkpIsDevBkpDisk(const char *szName, uint8_t *buf, int32_t *pFsId)
{
    if (szName == nullptr || buf == nullptr || pFsId == nullptr || !kusb::PlainName(szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string szDevPath = std::string("/dev/") + szName;
    if (KESTReadOneSectorFromDev(szDevPath.c_str(), 0, buf) != 0) {
        syslog(LOG_ERR, "%s:%d KESTReadOneSectorFromDev failed. szDevPath=[%s], errno=[0x%04X]",
               KLIB_SRC, __LINE__, szDevPath.c_str(), KLIBCErrGet());
        return -1;
    }
    int type = kusb::BkpPartitionType(buf);
    if (type == kusb::kBkpNoSignature) {
        syslog(LOG_DEBUG, "%s:%d No DOS signature.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (type == kusb::kBkpBadType) {
        syslog(LOG_DEBUG, "%s:%d partition type is neither NTFS, FAT nor Linux.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (type < 0)
        return -1; // partition 1 does not start at 16065
    *pFsId = type == 0x07 ? FS_TYPE_NTFS : type == 0x0B ? FS_TYPE_VFAT : LinuxFsId(szDevPath);
    return USBBkpMarkerCheck(szName, buf);
}
