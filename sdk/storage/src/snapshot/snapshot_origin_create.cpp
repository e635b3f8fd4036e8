/*
 * Creates the device-mapper snapshot-origin node for a volume on top of a given block device, and
 * returns its /dev/mapper path. The node name comes from the volume path, the table from the
 * device's size.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/str.h"
#include "snapshot_internal.h"

int SnapshotOriginCreate(const char *szDevice, const char *szVolumePath, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szOut == nullptr || !ksnap::DeviceAcceptable(szDevice)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *szName = SnapshotOriginNameGet(szVolumePath);
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string table = ksnap::OriginTable(szDevice);
    if (!ksnap::DmRun({"create", szName}, table.c_str())) {
        // Drops the table's newline so the logged command stays on one line; dmsetup has already
        // had the full table.
        table.pop_back();
        char *szCmd = KLIBCStrGet("echo %s | dmsetup create %s 2>&1 > %s", table.c_str(), szName, "/dev/null");
        syslog(LOG_ERR, "%s:%d Creating snapshot-origin of [%s] is failed\n", KLIB_SRC, __LINE__,
               szCmd != nullptr ? szCmd : szName);
        KLIBCStrFree(szCmd);
        SnapshotOriginNameFree(szName);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // With cbOut of 0 or less the node is still created, but its path is not returned.
    if (cbOut > 0)
        snprintf(szOut, size_t(cbOut), "/dev/mapper/%s", szName);
    SnapshotOriginNameFree(szName);
    return 0;
}
