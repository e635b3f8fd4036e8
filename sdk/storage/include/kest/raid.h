/* md (software RAID) arrays: which arrays run, their level, sizes and
 * super-block version, their members with state and slot, normal, degraded or
 * crashed, resync progress; stopping an array, and reading and wiping member
 * super blocks through mdadm. Everything is read afresh on every call. */
#ifndef KEST_RAID_H
#define KEST_RAID_H

#include <stdint.h>
#include <linux/raid/md_u.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level bits */
#define RAID_LEVEL_RAID0 1
#define RAID_LEVEL_RAID1 2
#define RAID_LEVEL_RAID5 4
#define RAID_LEVEL_RAID6 8
#define RAID_LEVEL_RAID10 16
#define RAID_LEVEL_LINEAR 32

/* Array status */
#define RAID_STATUS_NORMAL 1
#define RAID_STATUS_DEGRADED 2
#define RAID_STATUS_CRASHED 4

/* Member states (one value each, tested as bits) */
#define RAID_DISK_IN_SYNC 1
#define RAID_DISK_FAULTY 2
#define RAID_DISK_ERROR 4
#define RAID_DISK_REBUILDING 8
#define RAID_DISK_SPARE 16

/* Path kinds of RAID_FILTER */
#define RAID_FILTER_PATH_ARRAY 1
#define RAID_FILTER_PATH_DISK 2

/* Resync state: 0 none, 1 running with work done, 2 running, nothing done yet. */
typedef struct _tag_RAID_SYNC_STATUS_ {
    uint32_t state;
    uint64_t done;
    uint64_t total;
} RAID_SYNC_STATUS;

/* One md member, chained through next. */
typedef struct _tag_RAID_DISK_ {
    char path[128]; /* the member's device, such as /dev/sda3 */
    uint32_t state; /* RAID_DISK_* */
    int32_t slot;   /* -1 when none */
    struct _tag_RAID_DISK_ *next;
} RAID_DISK;

/* One md array. */
typedef struct _tag_RAID_INFO_ {
    int32_t mdNum;    /* N of /dev/mdN */
    char path[128];
    char uuid[64];    /* left empty by KESTRAIDInfoGet */
    uint32_t level;   /* RAID_LEVEL_*; 0 for another md level */
    int32_t sbMajor;  /* super-block version */
    int32_t sbMinor;
    uint32_t status;  /* RAID_STATUS_* */
    RAID_SYNC_STATUS sync;
    uint64_t size;           /* bytes */
    uint64_t componentSize;  /* bytes used on each member; 0 for raid0, linear */
    int32_t raidDisks;
    int32_t activeDisks;
    int32_t spareDisks;
    RAID_DISK *pDisks; /* head: the last member found */
} RAID_INFO;

typedef struct _tag_RAID_INFO_LIST_ {
    RAID_INFO *pInfo;
    struct _tag_RAID_INFO_LIST_ *next;
} RAID_INFO_LIST;

/* Selection of KESTRAIDListSearch; NULL pointers are no test. */
typedef struct _tag_RAID_FILTER_ {
    const char *szPath;
    const int32_t *pSyncState;
    const int32_t *pPartition;
    int32_t pathKind; /* RAID_FILTER_PATH_* */
} RAID_FILTER;

/* Summary of one member's md super block. */
typedef struct _tag_RAID_SB_ {
    int32_t major;
    int32_t minor;
    char uuid[64];
    char arrayPath[64]; /* "/dev/md%d" of the preferred number */
    int32_t level;      /* level bit; an unknown level text gives 4 */
    int32_t raidDevices;
    int32_t deviceRole; /* slot; -1 for a spare */
    int32_t events;
} RAID_SB;

/* Arrays */
int KESTRAIDInfoGet(const char *szMdPath, RAID_INFO **ppInfo);
int KESTRAIDInfoEnum(RAID_INFO_LIST **ppList);
int KESTRAIDPathEnum(KLIBSZLIST **ppList);
int KESTRAIDIsDetected(const char *szMdPath);
RAID_INFO *KESTRAIDInfoDup(const RAID_INFO *pInfo);
RAID_INFO *KESTRAIDInfoAlloc(void);
void KESTRAIDInfoFree(RAID_INFO *pInfo);
int KESTRAIDListPush(RAID_INFO_LIST **ppList, RAID_INFO *pInfo);
void KESTRAIDInfoListFree(RAID_INFO_LIST *pList);
int KESTRAIDListSearch(RAID_INFO_LIST *pList, const RAID_FILTER *pFilter, RAID_INFO **ppInfo);
int KESTRAIDUUIDGet(const char *szMdPath, char *szUuid, int cbUuid);
int KESTRAIDRemove(const RAID_INFO *pInfo);
/* Runs "mdadm -S" on a path of the form "/dev/md<digits>" only; 0, -1. */
int KESTRAIDStop(const char *szMdPath);

/* Members */
int KESTRAIDDiskListGet(const char *szMdPath, RAID_DISK **ppList);
int KESTRAIDDiskCreate(const char *szSysDir, RAID_DISK **ppDisk);
int KESTRAIDDiskLineRead(const char *szFile, char *szBuf, int cbBuf);
int KESTRAIDDiskListSearch(RAID_DISK *pList, const char *szDevPath, RAID_DISK **ppDisk);
int KESTRAIDDiskCount(RAID_DISK *pList, uint32_t mask);
RAID_DISK *KESTRAIDDiskListAlloc(void);
void KESTRAIDDiskListPush(RAID_DISK **ppList, RAID_DISK *pDisk);
void KESTRAIDDiskListFree(RAID_DISK *pList);

/* Status, sizes and progress */
int KESTRAIDIoctlInfo(int fd, mdu_array_info_t *pInfo);
int KESTRAIDIoctlSize(int fd, uint64_t *pcbBytes);
int KESTRAIDIoctlStatus(int fd, uint32_t *pStatus);
int KESTRAIDRebuildStatusGet(int fd, RAID_SYNC_STATUS *pSync);
int KESTRAIDRebuildProgressCaculate(KLIBSZLIST *pMdPaths, uint64_t *pDone, uint64_t *pTotal);
int KESTRAIDDecideStatus(const mdu_array_info_t *pInfo, RAID_DISK *pDisks, uint32_t *pStatus);
int KESTRAIDParityDiskCount(uint32_t level, int raidDisks);
/* Forgets the kept "mdp" major number (for tests). */
void KESTRAIDMdpMajorCacheReset(void);

/* Super blocks */
int KESTRAIDSuperblockGet(const char *szDevice, RAID_SB *pSb);
int KESTRAIDCleanSuperblock(const RAID_INFO *pInfo, const char *szUuid);
int KESTRAIDCleanSuperblockOne(const char *szDevice);

#ifdef __cplusplus
}
#endif

#endif /* KEST_RAID_H */
