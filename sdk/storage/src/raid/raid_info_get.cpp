/*
 * Builds the full record of one md array. KESTRAIDInfoGet checks the path, allocates the record
 * and opens the device; RaidFromDevice fills it from md requests and sysfs; then the device is
 * closed and the record is handed over or freed. The result is 1 with a record, 0 when the array
 * is not running, or -1 on an error.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

// Everything but the path and number, from the open device: 1, or -1 after
// its log line.
static int RaidFromDevice(int fd, RAID_INFO *p)
{
    mdu_array_info_t ai;
    if (KESTRAIDIoctlInfo(fd, &ai) != 0) {
        // ERR_NO_DEVICE means the array is not running: 0 tells the caller so, without a log line.
        if (KLIBCErrGet() == ERR_NO_DEVICE)
            return 0;
        syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=0X%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    p->sbMajor = ai.major_version;
    p->sbMinor = ai.minor_version;
    // Not fatal: the level stays 0, and the status step at the end recognises the array by that.
    if (!kraid::LevelBitOf(ai.level, &p->level))
        syslog(LOG_DEBUG, "%s:%d Not supported RAID level: %d", KLIB_SRC, __LINE__, ai.level);
    p->raidDisks = ai.raid_disks;
    p->activeDisks = ai.active_disks;
    p->spareDisks = ai.spare_disks;
    if (KESTRAIDIoctlSize(fd, &p->size) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid size, errno=0X%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    // The information's size field (KiB, 32 bits) cannot hold large
    // components: version-1 arrays then read sysfs.
    int64_t kib = ai.size;
    // sysfs gives sectors, hence the halving: 10000000000 sectors are 5000000000 KiB, more than 32
    // bits hold. An unknown size comes back as 0.
    if (ai.major_version != 0 && (p->size >= 0xFFFFFFFFull || ai.size == 0))
        kib = int64_t(kraid::RAIDComponentSizeGet(fd) / 2);
    // These levels have no component size common to all members, so it is reported as 0.
    if (p->level == RAID_LEVEL_RAID0 || p->level == RAID_LEVEL_LINEAR)
        kib = 0;
    p->componentSize = uint64_t(kib) * 1024;
    // Goes by p->path, which must be set before this function is called.
    if (KESTRAIDDiskListGet(p->path, &p->pDisks) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X", KLIB_SRC, __LINE__, p->mdNum,
               KLIBCErrGet());
        return -1;
    }
    if (KESTRAIDRebuildStatusGet(fd, &p->sync) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get sync status for /dev/md%d, errno=0X%X", KLIB_SRC, __LINE__,
               p->mdNum, KLIBCErrGet());
        return -1;
    }
    // RAID 10 asks the driver: a count of missing members cannot tell whether both copies of the
    // same data are gone. The other levels are judged from the member list, which must therefore
    // be read first.
    if (ai.level == 10) {
        if (KESTRAIDIoctlStatus(fd, &p->status) != 0) {
            syslog(LOG_DEBUG, "%s:%d Failed to get raid status for /dev/md%d, errno=0X%X", KLIB_SRC, __LINE__,
                   p->mdNum, KLIBCErrGet());
            return -1;
        }
    } else if (KESTRAIDDecideStatus(&ai, p->pDisks, &p->status) != 0) {
        // A level the library does not handle (raid4, an array brought from
        // another unit) is still an array: listed, but not to be used.
        if (p->level == 0) {
            p->status = RAID_STATUS_CRASHED;
            return 1;
        }
        syslog(LOG_DEBUG, "%s:%d Failed to decide raid status for /dev/md%d, errno=0X%X", KLIB_SRC, __LINE__,
               p->mdNum, KLIBCErrGet());
        return -1;
    }
    return 1;
}

int KESTRAIDInfoGet(const char *szMdPath, RAID_INFO **ppInfo)
{
    if (szMdPath == nullptr || ppInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int md = 0;
    if (!kraid::MdNumberParse(szMdPath, &md)) {
        syslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", KLIB_SRC, __LINE__, szMdPath);
        KLIB_ERR(ERR_VOLUME_NOT_EXIST);
        return -1;
    }
    RAID_INFO *p = KESTRAIDInfoAlloc();
    if (p == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    // Number and path come first, since RaidFromDevice uses them for the member list and the log
    // lines.
    p->mdNum = md;
    snprintf(p->path, sizeof p->path, "%s", szMdPath);
    int fd = KPlatMdOpen(szMdPath);
    if (fd < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, szMdPath);
        // Not ERR_NO_DEVICE: KESTRAIDInfoEnum passes over an array with that error but gives up on
        // this one.
        KLIB_ERR(ERR_OPEN_FAILED);
        KESTRAIDInfoFree(p);
        return -1;
    }
    int rc = RaidFromDevice(fd, p);
    KPlatMdClose(fd);
    // Frees whatever was filled in so far, members included; *ppInfo is not written.
    if (rc != 1) {
        KESTRAIDInfoFree(p);
        return rc;
    }
    *ppInfo = p;
    return 1;
}
