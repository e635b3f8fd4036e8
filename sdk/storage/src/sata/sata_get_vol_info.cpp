#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/sata.h"
#include "kest/share.h"
#include "kest/szlist.h"
#include "keststorage/usb_text.h"
#include "volume/volume_ext_internal.h"

namespace {

// The path is the mount path or lies below it.
bool PathIsAtOrBelow(std::string_view path, std::string_view mountPath)
{
    return path.starts_with(mountPath) && (path.size() == mountPath.size() || path[mountPath.size()] == '/');
}

// The first eSATA share at or below the mount path into the record: 0, -1.
int ShareFind(EXT_VOLUME_INFO *pInfo)
{
    KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
    if (pNames == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCSzListAlloc(BUFSIZ) failed", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KESTShareEnum(&pNames, KEST_SHARE_ENUM_SATA) >= 0) {
        bool done = false;
        for (int i = 0; i < pNames->nItem && !done; ++i) {
            KESTSHARE *pShare = nullptr;
            if (KESTShareGet(pNames->items[i], &pShare) < 0) {
                syslog(LOG_ERR, "%s:%d KESTShareGet(%s) failed.(%X)", KLIB_SRC, __LINE__, pNames->items[i],
                       KLIBCErrGet());
            } else if (PathIsAtOrBelow(pShare->szPath, pInfo->mountPath)) {
                kvol::CopyField(pInfo->shareName, pShare->szName);
                kvol::CopyField(pInfo->sharePath, pShare->szPath);
                done = true;
            }
            KESTShareFree(pShare);
        }
    }
    KLIBCSzListFree(pNames);
    return 0;
}

} // namespace

int KESTSATAGetVolInfo(const char *szDevName, EXT_VOLUME_INFO *pInfo)
{
    if (szDevName == nullptr || pInfo == nullptr || !kusb::PlainName(szDevName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memset(pInfo, 0, sizeof *pInfo);
    uint64_t sectors = 0;
    uint8_t sector[512];
    const std::string devPath = std::string("/dev/") + szDevName;
    if (KESTDiskSizeGet(devPath.c_str(), &sectors) <= 0 || KESTReadOneSectorFromDev(szDevName, 0, sector) != 0)
        pInfo->state = 2;
    kvol::CopyField(pInfo->label, "External SATA Disk");

    KLIBSZLIST *pLines = kvol::MountLinesReadLogged(KLIB_SRC, __LINE__);
    if (pLines == nullptr) return -1;
    kvol::MountLine m;
    const bool found = kvol::FirstMountOf(pLines, szDevName, &m);
    bool corrupt = false;
    if (found) {
        kvol::CopyField(pInfo->mountPath, m.dir);
        kvol::CopyField(pInfo->fileSystem, kvol::FsName(m.type));
        corrupt = m.opts.find("corrupt") != std::string_view::npos;
    }
    KLIBCSzListFree(pLines);
    if (!found) return 0;

    if (ShareFind(pInfo) != 0) return -1;
    if (corrupt) pInfo->state = 1;
    if (!kvol::SizesFill(pInfo->mountPath, pInfo)) pInfo->state = 2;
    return 0;
}
