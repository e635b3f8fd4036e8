/*
 * Answers 1 only when partition 3 of /dev/hda starts at 1333332 or beyond and the caller's size
 * for partition 1 is one of two exact values; a failed lookup answers 0.
 */
#include <syslog.h>

#include "kest/partition.h"
#include "kest/updt_check.h"

int IsSysPartitionResizable(int64_t llPart1Sectors)
{
    uint64_t start = 0;
    uint32_t type = 0;
    if (RCPartitionConfigs(3, "/dev/hda", &start, &type) < 0) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda3) failed", KLIB_SRC, __LINE__);
        return 0;
    }
    if (start < 1333332) {
        syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%llu)", KLIB_SRC, __LINE__,
               (unsigned long long)start);
        return 0;
    }
    return llPart1Sectors == 273042 || llPart1Sectors == 530082 ? 1 : 0;
}
