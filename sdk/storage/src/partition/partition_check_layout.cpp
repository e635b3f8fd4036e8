/*
 * Tells whether a disk's first two partitions match a known layout exactly. Both are read first,
 * then compared with the table rows of the same RAID kind; 1 means a match, 0 anything else,
 * unreadable partitions included.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/partition.h"

int KESTPartitionCheckLayout(const char *szDisk, int fRaid, uint32_t *pVersion)
{
    if (szDisk == nullptr)
        return 0;
    PARTITION_ENTRY disk[2];
    for (int i = 0; i < 2; ++i) {
        // sfdisk counts partitions from 1, the array from 0.
        int64_t size = RCPartitionConfigs(i + 1, szDisk, &disk[i].start, &disk[i].type);
        if (size < 0) {
            syslog(LOG_DEBUG, "%s:%d %s: dont contain partition [%d]", KLIB_SRC, __LINE__, szDisk, i + 1);
            return 0;
        }
        disk[i].size = uint64_t(size);
    }
    for (const PARTITION_LAYOUT &row : partitionLayoutTable) {
        if (row.raid != uint32_t(fRaid))
            continue;
        bool same = true;
        for (int i = 0; i < 2; ++i) {
            same = same && row.part[i].start == disk[i].start && row.part[i].size == disk[i].size &&
                   row.part[i].type == disk[i].type;
        }
        // *pVersion is left alone unless a row matches.
        if (same) {
            if (pVersion != nullptr)
                *pVersion = row.version;
            return 1;
        }
    }
    return 0;
}
