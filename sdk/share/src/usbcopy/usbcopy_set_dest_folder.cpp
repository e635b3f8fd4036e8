/*
 * Stores a share's name as the copy destination of a device type, then lets the USB copy side
 * react. The key is written under the kestinfo lock, which is released before any signal, program
 * start or space query. An emptied setting sends SIGUSR2, no running copy starts a detection, and
 * a running copy gets a signal chosen by free space. Once the setting is stored and unlocked the
 * result is 0, whatever the later steps give.
 */
#include <csignal>
#include <cstdint>
#include <sys/statfs.h>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/proc.h"
#include "kest/usbcopy.h"
#include "usbcopy/usbcopy_keys.h"

namespace {

constexpr unsigned kInfoLockExclusive = 2054;
constexpr unsigned kInfoLockBits = 2048;
constexpr int kInfoLockTimeout = 5;

// Bytes free at a path and bytes used there; false when statfs fails.
bool Space(const char *szPath, uint64_t *pFree, uint64_t *pUsed)
{
    struct statfs st{};
    if (statfs(szPath, &st) != 0) return false;
    // Widened before multiplying so that large volumes do not overflow. Blocks reserved for root
    // count as used: of 100 blocks of 4096 bytes with 10 available, 40960 bytes are free and
    // 368640 used.
    uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
    *pFree = static_cast<uint64_t>(st.f_bavail) * bsize;
    *pUsed = (static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bavail)) * bsize;
    return true;
}

} // namespace

int USBCopySetDestFolder(int devType, const KESTSHARE *pShare)
{
    if (devType == 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const kusbcopy::Keys *pKeys = kusbcopy::KeysOf(devType);
    if (pKeys == nullptr) { // no keys: refused before kestinfo.conf is touched
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szValue = pShare != nullptr ? pShare->szName : "";
    if (KLIBCFileLock(kInfoLockExclusive, kInfoLockTimeout) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lock kestinfo", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    if (KLIBCFileSetKeyValue(SZF_KEST_INFO, pKeys->szFolder, szValue, "%s=\"%s\"\n") < 0) {
        KLIBCFileUnlock(kInfoLockBits);
        return -1;
    }
    if (KLIBCFileUnlock(kInfoLockBits) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    // This return also covers a null pShare, which gives an empty value, so pShare->szPath below
    // is not reached with it.
    if (*szValue == '\0') {
        USBCopyDaemonNotify(SIGUSR2);
        return 0;
    }
    char szDev[64] = {};
    if (KLIBCFileGetKeyValue(SZF_USBDISK_APPLYING, pKeys->szDev, szDev, sizeof szDev, 0) <= 1) {
        // No copy in progress; the detection's result does not matter here.
        KLIBCProcExec("/usr/kest/bin/kestusbcam", "--detect", nullptr, nullptr, nullptr);
        return 0;
    }
    char szPath[4096] = {};
    if (KLIBCFileGetKeyValue(SZF_USBDISK_APPLYING, pKeys->szPath, szPath, sizeof szPath, 0) <= 1) return 0;
    uint64_t room = 0, shareUsed = 0, devFree = 0, need = 0;
    if (!Space(pShare->szPath, &room, &shareUsed) || !Space(szPath, &devFree, &need)) return 0;
    // need is all that is used on the device, without regard to what was already copied. 50 GB
    // free against 30 GB used sends SIGUSR1; equal amounts send SIGUSR2.
    USBCopyDaemonNotify(room > need ? SIGUSR1 : SIGUSR2);
    return 0;
}
