/*
 * Finds the table index for a version and RAID flag, or -1.
 */
#include "kest/partition.h"

int PartitionLayoutLookup(uint32_t version, int fRaid)
{
    // Version 0 is looked up as 7.
    if (version == 0)
        version = 7;
    for (int i = 0; i < PARTITION_LAYOUT_COUNT; ++i) {
        if (partitionLayoutTable[i].version == version && partitionLayoutTable[i].raid == uint32_t(fRaid))
            return i;
    }
    return -1;
}
