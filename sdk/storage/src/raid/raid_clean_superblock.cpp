/*
 * Wipes RAID superblocks with mdadm, either on one named device or on each sd partition whose
 * superblock carries a given uuid. The second way lists the candidates from /proc/partitions,
 * reads each superblock, and hands the matches to the first.
 */
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/proc.h"
#include "keststorage/lvm_text.h"
#include "keststorage/raid_text.h"
#include "raid_internal.h"

int KESTRAIDCleanSuperblockOne(const char *szDevice)
{
    // An absolute device path without '..' or a line break, as the LVM functions take.
    if (szDevice == nullptr || !kstor::LvmDevPathOk(szDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    if (KLIBCProcExec("/sbin/mdadm", "--zero-superblock", szDevice, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to zero RAID superblock '%s'", KLIB_SRC, __LINE__, szDevice);
        return -1;
    }
    return 0;
}

// Returns 0 also when no partition matches. A partition without a readable superblock is passed
// over, not treated as an error.
int KESTRAIDCleanSuperblock(const RAID_INFO *pInfo, const char *szUuid)
{
    // An empty uuid would match every device whose report has none.
    if (pInfo == nullptr || szUuid == nullptr || szUuid[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    std::string text;
    if (!kraid::ProcTextRead("/proc/partitions", &text)) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", KLIB_SRC, __LINE__, "/proc/partitions");
        return -1;
    }
    for (const std::string &dev : kstor::SdPartitionPaths(text)) {
        // Zeroed on each pass, so a uuid read from the previous partition cannot match this one.
        RAID_SB sb = {};
        if (KESTRAIDSuperblockGet(dev.c_str(), &sb) != 1 || std::string(sb.uuid) != szUuid)
            continue;
        // The first failure ends the walk: partitions cleaned before it stay cleaned, those after
        // it are not touched.
        if (KESTRAIDCleanSuperblockOne(dev.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to clean suerblock of '%s'", KLIB_SRC, __LINE__, dev.c_str());
            return -1;
        }
        syslog(LOG_ERR, "%s:%d [Info] Clean RAID superblock on '%s'", KLIB_SRC, __LINE__, dev.c_str());
    }
    return 0;
}
