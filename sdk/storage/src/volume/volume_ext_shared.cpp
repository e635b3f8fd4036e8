/*
 * Shared steps for describing an external volume: reading the mount table, finding a device's
 * first mount, measuring a file system in MiB and settling the share's name and path. ShareResolve
 * goes from the most specific source to the most general: the share map, a word inside the mount
 * path, then a default made from the class's words. It reads the mount path from pVol, so callers
 * must fill that in first.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/statfs.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/usbbkp.h"
#include "keststorage/volume_share.h"
#include "volume/volume_ext_internal.h"

namespace kvol {

KLIBSZLIST *MountLinesRead()
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(2048);
    if (pList == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (KLIBCFileReadLines("/proc/mounts", &pList) < 0) {
        // errno is kept across the free because MountLinesReadLogged still prints it.
        int e = errno;
        KLIBCSzListFree(pList);
        errno = e;
        return nullptr;
    }
    return pList;
}

KLIBSZLIST *MountLinesReadLogged(const char *szSrc, int line)
{
    KLIBSZLIST *pLines = MountLinesRead();
    // MountLinesRead has already recorded a lack of memory, so only the other failures are logged
    // and reported as ERR_OPEN_FAILED at the caller's place.
    if (pLines == nullptr && KLIBCErrGet() != ERR_OUT_OF_MEMORY) {
        syslog(LOG_ERR, "%s:%d Failed to open %s. (errno = %d)", szSrc, line, "/proc/mounts", errno);
        KLIBCErrSet(ERR_OPEN_FAILED, szSrc, line);
    }
    return pLines;
}

// On false, *pLine may hold the fields of some unrelated line and must not be used.
bool FirstMountOf(const KLIBSZLIST *pLines, const char *szDevName, MountLine *pLine)
{
    for (int i = 0; i < pLines->nItem; ++i) {
        int32_t part = -1;
        if (MountLineSplit(pLines->items[i], pLine) && pLine->type != "aufs" &&
            MountDevMatch(pLine->dev, szDevName, &part))
            return true;
    }
    return false;
}

bool SizesFill(const char *szMountPath, EXT_VOLUME_INFO *pVol)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    struct statfs st{};
    if (statfs(szMountPath, &st) != 0) {
        pVol->total = pVol->used = 0;
        return false;
    }
    const uint64_t bsize = uint64_t(st.f_bsize);
    // Sizes round up to whole MiB: 257 blocks of 4096 bytes are 1052672 bytes and count as 2.
    pVol->total = (uint64_t(st.f_blocks) * bsize + kMiB - 1) / kMiB;
    const uint64_t avail = (uint64_t(st.f_bavail) * bsize + kMiB - 1) / kMiB;
    // f_bavail leaves out the blocks reserved for root, so those count as used.
    pVol->used = pVol->total >= avail ? pVol->total - avail : 0;
    return true;
}

ShareFrom ShareResolve(const char *szDevName, const ExtClass &cls, EXT_VOLUME_INFO *pVol)
{
    const std::string_view mountPath = pVol->mountPath;
    char guid[1024];
    // An empty guid makes MapKey return an empty key, which skips the map lookup below.
    if (KLIBCFileGetKeyValue(cls.szGuidTab, szDevName, guid, sizeof guid, 0) <= 0) guid[0] = '\0';
    const std::string key = MapKey(guid, mountPath);
    const ShareLookups *pShares = ShareLookupsGet();
    if (!key.empty() && pShares != nullptr && pShares->byMapKey(key.c_str(), pVol) > 0) return ShareFrom::Map;
    const MountShare m = ShareFromMountPath(mountPath, cls);
    if (m.kind != 0) {
        CopyField(pVol->shareName, m.text);
        return m.kind == 1 ? ShareFrom::ShareWord : ShareFrom::BackupWord;
    }
    uint8_t sector[512];
    int32_t fsId = -1;
    const bool backup = KESTUSBBkpIsDevBkpDisk(szDevName, sector, &fsId) == 0;
    const char *szWord = backup ? cls.szBackupWord : cls.szShareWord;
    std::string name = szWord;
    // Only the default name takes the volume number; a backup disk keeps the bare word, and the
    // share path below has no number in either case.
    if (!backup) name += VolNumberText(mountPath, cls.szVolPrefix);
    CopyField(pVol->shareName, name);
    CopyField(pVol->sharePath, std::string(mountPath) + "/" + szWord);
    return backup ? ShareFrom::BackupDisk : ShareFrom::Default;
}

void ShareNameComplete(EXT_VOLUME_INFO *pVol, int32_t number)
{
    const std::string_view name = pVol->shareName;
    // The whole name must equal the word, so a name with anything after it is left alone.
    if (name == kUSBClass.szShareWord || name == kUSBClass.szBackupWord)
        CopyField(pVol->shareName, std::string(name) + std::to_string(number));
}

} // namespace kvol
