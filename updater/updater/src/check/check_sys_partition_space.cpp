/*
 * Decides whether the system partition is large enough for the system archive to be unpacked.
 * CheckSysPartitionSpace returns 1 if so and 0 if not, taking the size from CapacityKB, which asks
 * the block device /dev/md0 on units with RAID support and reads the partition table of /dev/hda
 * on the others. The partition's whole size is compared, not its free space. A size that cannot be
 * had also gives 0, and each refusal sets its own fault text first.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/partition.h"
#include "kest/plat_blockdev.h"
#include "updt_check_internal.h"

namespace {

// Room of the system partition in KB (kept to 32 bits, saturating) and its
// device; false when it cannot be had.
bool CapacityKB(uint32_t *pKB, const char **pszDev)
{
    uint64_t kb = 0;
    if (KLIBCConfSupportRaid()) {
        const char *szMd = *pszDev = "/dev/md0";
        int fd = KPlatBlockDevOpen(szMd, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            updt_check::SetFault(UPDT_ERR_NO_SPACE, updt_check::WithErrno(
                std::string("the size of the system partition ") + szMd + " cannot be had", errno));
            syslog(LOG_ERR, "%s:%d Failed to open [%s]", KLIB_SRC, __LINE__, szMd);
            return false;
        }
        uint64_t bytes = 0;
        const bool ok = KPlatBlockDevGetSize(fd, &bytes) == 0;
        // Kept before close(), which may overwrite the errno of a failed size query.
        const int err = errno;
        close(fd);
        if (!ok) {
            updt_check::SetFault(UPDT_ERR_NO_SPACE, updt_check::WithErrno(
                std::string("the size of the system partition ") + szMd + " cannot be had", err));
            syslog(LOG_ERR, "%s:%d Failed to ioctl get size [BLKGETSIZE64]", KLIB_SRC, __LINE__);
            return false;
        }
        kb = bytes / 1024;
    } else {
        *pszDev = "/dev/hda1";
        uint64_t start = 0;
        uint32_t type = 0;
        int64_t sectors = RCPartitionConfigs(1, "/dev/hda", &start, &type);
        if (sectors < 0) {
            updt_check::SetFault(UPDT_ERR_NO_SPACE,
                                 updt_check::WithKestErr("the size of the system partition /dev/hda1 cannot be had"));
            syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda1) failed", KLIB_SRC, __LINE__);
            return false;
        }
        // The count is halved as 512-byte sectors, so 530082 sectors would give 265041 KB. When
        // IsSysPartitionResizable accepts the layout, the fixed 361431 KB is used in place of the
        // present size.
        kb = IsSysPartitionResizable(sectors) ? 361431 : uint64_t(sectors) / 2;
    }
    *pKB = kb > UINT32_MAX ? UINT32_MAX : uint32_t(kb);
    return true;
}

}  // namespace

int CheckSysPartitionSpace(int64_t llNeedKB)
{
    uint32_t capacity = 0;
    const char *szDev = "";
    if (!CapacityKB(&capacity, &szDev))
        return 0;
    // needed + 10240 KB at least; a need that overflows never fits.
    constexpr int64_t kMarginKB = 10240;
    // The first test keeps the sum from overflowing. A need of 100000 KB asks for 110240, so a
    // capacity of 110240 fits and 110239 does not.
    const bool fits = llNeedKB <= INT64_MAX - kMarginKB && int64_t(capacity) >= llNeedKB + kMarginKB;
    if (!fits) {
        // Repeats the overflow guard, since this branch is also reached by needs too large to add
        // the margin to; those are shown as INT64_MAX.
        const long long needKB = llNeedKB <= INT64_MAX - kMarginKB ? llNeedKB + kMarginKB : INT64_MAX;
        syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", KLIB_SRC, __LINE__,
               (unsigned long)capacity, needKB);
        char text[192];
        snprintf(text, sizeof text,
                 "not enough room on the system partition %s: %lu KB in all, at least %lld KB needed to unpack the "
                 "system archive",
                 szDev, (unsigned long)capacity, needKB);
        updt_check::SetFault(UPDT_ERR_NO_SPACE, text);
        return 0;
    }
    return 1;
}
