/*
 * Describes one external SATA disk: it probes the size and first sector, looks for the disk's
 * first mount, then adds share data and sizes. A disk that is not mounted is still a success, with
 * just the label and state filled in. State 2 means a failed probe or size reading, state 1 a
 * mount with "corrupt" in its options.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/sata.h"
#include "kest/szlist.h"
#include "keststorage/usb_text.h"
#include "keststorage/volume_share.h"
#include "volume/volume_ext_internal.h"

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

    const kvol::ShareLookups *pShares = kvol::ShareLookupsGet();
    if (pShares != nullptr && pShares->sataBelowMount(pInfo) != 0) return -1;
    // The order sets the rank: corrupt replaces a 2 from the probe, and failed sizes replace both.
    if (corrupt) pInfo->state = 1;
    if (!kvol::SizesFill(pInfo->mountPath, pInfo)) pInfo->state = 2;
    return 0;
}
