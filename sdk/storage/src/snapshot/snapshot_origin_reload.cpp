/*
 * Reloads a volume's live snapshot origin with a table built from the device's current size, so
 * that the node follows a resize. It runs dmsetup reload, suspend and resume in turn and stops at
 * the first failure. A space without a recorded origin has nothing to update and returns 0.
 */
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "snapshot_internal.h"

int SnapshotOriginReload(SPACE_INFO *pSpace, const char *szDevice)
{
    if (pSpace == nullptr || szDevice == nullptr || pSpace->snapshot_origin_device[0] == '\0')
        return 0;
    char *szName = SnapshotOriginNameGet(pSpace->path);
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s:%d Can't parse Volume %s\n", KLIB_SRC, __LINE__, pSpace->path);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!ksnap::DeviceAcceptable(szDevice)) {
        SnapshotOriginNameFree(szName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string table = ksnap::OriginTable(szDevice);
    const std::string name = szName;
    SnapshotOriginNameFree(szName);
    // The order matters: reload only loads the table into the inactive slot, and the resume after
    // the suspend makes it live. The input pointer borrows from table, which must outlive the
    // steps.
    const struct {
        const char *verb;
        const char *input;
        std::string text;  // for the log
    } steps[] = {
        {"reload", table.c_str(),
         "echo " + table.substr(0, table.size() - 1) + " | dmsetup reload " + name + " 2>&1 > /dev/null"},
        {"suspend", nullptr, "dmsetup suspend " + name + "  2>&1 > /dev/null"},
        {"resume", nullptr, "dmsetup resume " + name + "  2>&1 > /dev/null"},
    };
    for (const auto &step : steps) {
        if (!ksnap::DmRun({step.verb, name.c_str()}, step.input)) {
            syslog(LOG_ERR, "%s:%d Update size of snapshot-origin of %s fail\n", KLIB_SRC, __LINE__, szDevice);
            syslog(LOG_ERR, "%s:%d  in executing: %s\n", KLIB_SRC, __LINE__, step.text.c_str());
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    return 0;
}
