/*
 * Describes a USB disk by the first mount that matches its device name. A disk without a mount
 * still returns 0, with just a label and a state; -1 is kept for bad arguments and a mount table
 * that cannot be read. For a mounted disk the path is copied into pInfo first, because the number,
 * the share and the sizes are all worked out from it.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/volume.h"
#include "keststorage/usb_text.h"
#include "volume/volume_ext_internal.h"

int KESTDiskUSBDevGetVolInfo(const char *szDevName, EXT_VOLUME_INFO *pInfo)
{
    if (szDevName == nullptr || pInfo == nullptr || !kusb::PlainName(szDevName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memset(pInfo, 0, sizeof *pInfo);
    uint64_t mib = 0;
    uint8_t sector[512];
    // A disk that does not answer is only marked here; the mount table is still consulted, and the
    // steps below may replace this state.
    if (KESTDiskUSBGetInfo(szDevName, &mib) != 0 || KESTReadOneSectorFromDev(szDevName, 0, sector) != 0)
        pInfo->state = 2;

    KLIBSZLIST *pLines = kvol::MountLinesRead();
    if (pLines == nullptr) {
        if (KLIBCErrGet() != ERR_OUT_OF_MEMORY) {
            syslog(LOG_ERR, "%s(%d): Failed to open %s. (errno = %d)\n", "KESTDiskUSBDevGetVolInfo", __LINE__,
                   "/proc/mounts", errno);
            KLIB_ERR(ERR_OPEN_FAILED);
        }
        return -1;
    }
    kvol::MountLine m;
    const bool found = kvol::FirstMountOf(pLines, szDevName, &m);
    if (!found) {
        KLIBCSzListFree(pLines);
        int32_t number = -1;
        if (KESTDiskDevGetPostfixNumber(szDevName, &number, DISK_PORT_TYPE_USB) != 0) {
            syslog(LOG_ERR, "%s:%d Dev:%s cannot find PostfixNumber.\n", KLIB_SRC, __LINE__, szDevName);
            kvol::CopyField(pInfo->label, "USB Crashed disk");
            pInfo->state = 2;
        } else {
            // With no mount there is no path to take a number from, so the label uses the disk's
            // postfix number.
            kvol::CopyField(pInfo->label, kvol::Label(kvol::kUSBClass.szDiskWord, number, -1));
        }
        return 0;
    }
    kvol::CopyField(pInfo->mountPath, m.dir);
    kvol::CopyField(pInfo->sharePath, m.dir);
    kvol::CopyField(pInfo->fileSystem, kvol::FsName(m.type));
    // The options are searched before the lines they were cut from are freed.
    const bool corrupt = m.opts.find("corrupt") != std::string_view::npos;
    KLIBCSzListFree(pLines);

    // The volume's own number completes a share named only by the word.
    const std::string_view volNumber = kvol::VolNumberText(pInfo->mountPath, kvol::kUSBClass.szVolPrefix);
    if (kvol::ShareResolve(szDevName, kvol::kUSBClass, pInfo) == kvol::ShareFrom::ShareWord &&
        std::string_view(pInfo->shareName) == kvol::kUSBClass.szShareWord)
        kvol::CopyField(pInfo->shareName, std::string(pInfo->shareName) + std::string(volNumber));
    // The label follows the number in the mount path, not the disk's postfix number; a path
    // without one is labelled 0.
    kvol::CopyField(pInfo->label, std::string(kvol::kUSBClass.szDiskWord) + std::string(volNumber.empty() ? "0" : volNumber));

    // The order ranks the states: "corrupt" replaces an earlier 2, and a failed size query
    // replaces either with 2.
    if (corrupt) pInfo->state = 1;
    if (!kvol::SizesFill(pInfo->mountPath, pInfo)) pInfo->state = 2;
    return 0;
}
