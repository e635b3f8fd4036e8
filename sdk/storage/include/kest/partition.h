/* Partition layouts: where a partition of a disk lies (from the partitioning
 * tool), and which known layout version a disk carries. Sizes and starts are
 * 512-byte sectors; types are MBR ids (0x83 Linux, 0x82 swap, 0xFD RAID). */
#ifndef KEST_PARTITION_H
#define KEST_PARTITION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARTITION_LAYOUT_COUNT 10
#define PARTITION_REST_OF_DISK UINT64_MAX /* start and size of partition 3 */

typedef struct _tag_PARTITION_ENTRY_ {
    uint64_t start;
    uint64_t size;
    uint32_t type;
} PARTITION_ENTRY;

/* One known layout. */
typedef struct _tag_PARTITION_LAYOUT_ {
    uint32_t version;
    uint32_t raid;           /* 1: the partitions are RAID members */
    uint64_t sizes[3];       /* kept with the row, not read here */
    PARTITION_ENTRY part[3]; /* partitions 1 to 3 */
} PARTITION_LAYOUT;

extern const PARTITION_LAYOUT partitionLayoutTable[PARTITION_LAYOUT_COUNT];

/* Size of partition n (>= 1) of the disk ("sda" or "/dev/sda"), its start and
 * type through the out parameters; -1. */
int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, uint32_t *pType);
/* 1 when partitions 1 and 2 match a known layout of that RAID flag (its
 * version in *pVersion when given), else 0. */
int KESTPartitionCheckLayout(const char *szDisk, int fRaid, uint32_t *pVersion);
/* The row of that version (0 stands for 7) and RAID flag; -1. */
int PartitionLayoutLookup(uint32_t version, int fRaid);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PARTITION_H */
