/* Storage spaces: the record of one space and the filter that selects
 * spaces, chains of records, and the storage super block that every member
 * disk carries at byte 0x5000 of the whole disk (read, written and cleared
 * per disk, per array and per space). */
#ifndef KEST_SPACE_H
#define KEST_SPACE_H

#include <stdint.h>
#include <stdio.h>

#include "kest/lvm.h"
#include "kest/raid.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* space_type bits */
#define SPACE_TYPE_VOLUME 1
#define SPACE_TYPE_ISCSI 2
#define SPACE_TYPE_POOL 4
#define SPACE_TYPE_SSD_CACHE 8
#define SPACE_TYPE_UNUSED 16

/* status bits */
#define SPACE_STATUS_CRASHED 1
#define SPACE_STATUS_DEGRADED 2
#define SPACE_STATUS_VG_ABNORMAL 4
#define SPACE_STATUS_BUILD_FAILED 8

/* container_type values */
#define SPACE_CONTAINER_MIXED 1
#define SPACE_CONTAINER_INTERNAL 2
#define SPACE_CONTAINER_EXPANSION 4

#define SPACE_TMP_FOLDER "/tmp/space"

/* One space: a zeroed heap block, chained through next. */
typedef struct _tag_SPACE_INFO_ {
    char device[128];
    char path[257];
    char pool_device[128];
    char snapshot_origin_device[128];
    char top_layer_device[128];
    uint32_t device_type;   /* 1 to 6 */
    int32_t status;         /* SPACE_STATUS_* bits */
    int32_t state;          /* 1 normal, 2 syncing, 3 under construction */
    int32_t build_task;
    int32_t step;
    uint64_t progress_done;
    uint64_t progress_total;
    int32_t pid;
    int32_t container_type; /* SPACE_CONTAINER_* */
    uint32_t space_type;    /* SPACE_TYPE_* */
    int32_t redundancy;
    uint64_t size;          /* bytes */
    LVM_VG_INFO *vg;        /* one holder's share, or NULL */
    RAID_INFO_LIST *raids;
    struct _tag_SPACE_INFO_ *next;
} SPACE_INFO;

/* Every condition that is not NULL must hold. */
typedef struct _tag_SPACE_FILTER_ {
    const char *path;
    const char *device;
    const char *member;
    const char *vg_path;
    const char *vg_uuid;
    const char *array_path;
    const char *pool_device;
    const int *state;
    const uint32_t *type_mask;
} SPACE_FILTER;

/* Where the disks of a set sit. */
typedef struct _tag_SPACE_DISK_CONTAINER_ {
    uint32_t container_type; /* SPACE_CONTAINER_* */
    uint32_t internal;       /* internal disks counted */
    uint32_t expansion;      /* expansion-unit disks counted */
} SPACE_DISK_CONTAINER;

/* The storage super block in memory. */
#define KEST_BLOCK_MAGIC "TARVENIK_SUPER_BLOCK"
#define KEST_BLOCK_OFFSET 0x5000
#define KEST_BLOCK_ARRAY_TEXT 64
typedef struct _tag_KEST_BLOCK_ {
    char magic[64];
    uint32_t version;
    uint32_t type;
    char path[256];
    char reuse_space_id[128];
    char desc[512];
    uint32_t reserved;
    uint32_t lvm;
    char vg_path[128];
    char vg_uuid[256];
    uint32_t pv_count;
    KLIBSZLIST *raids; /* array texts, in block order */
} KEST_BLOCK;

/* Records and chains */
SPACE_INFO *KESTSpaceInfoAlloc(void);
int KESTSpaceInfoPush(SPACE_INFO **ppList, SPACE_INFO *pSpace);
/* Frees the chain: array lists, one share of each group, the records. */
void KESTSpaceInfoListFree(SPACE_INFO *pList);
/* 1 with *ppFound (may be NULL), 0, -1. */
int KESTSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound);
SPACE_INFO *KESTSpaceSplitFromList(SPACE_INFO **ppList, SPACE_INFO *pSpace);
int SpaceListHasName(SPACE_INFO *pList, const SPACE_INFO *pSpace);
int KESTSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pSpace);
int KESTSpaceIsCrashed(const SPACE_INFO *pSpace);
int KESTSpaceDeviceSizeGet(const char *szDevice, uint64_t *pcbSize);
int KESTSpaceDiskListContainerType(const KLIBSZLIST *pDisks, SPACE_DISK_CONTAINER *pResult);
/* /tmp/space, mode 0755, a root-owned folder; the umask is never touched. 0, -1. */
int KESTSpaceTmpFolderCreate(void);

/* Storage locks: one System V semaphore per id, keyed by a file under
 * /tmp/space/lock. Ids are single bits of this table, never combined. */
#define SPACE_LOCK_BATCH 0x1u
#define SPACE_LOCK_LVM_VG 0x2u
#define SPACE_LOCK_ISCSI_PROGRESS 0x4u
#define SPACE_LOCK_ISCSI_LUN_CONF 0x8u
#define SPACE_LOCK_ISCSI_TRG_CONF 0x10u
#define SPACE_LOCK_ISCSI_MAPPING_CONF 0x20u
#define SPACE_LOCK_ISCSI_ACL_CONF 0x40u
#define SPACE_LOCK_SERVICE 0x80u
#define SPACE_LOCK_LUNBKPFILE_CONF 0x100u
#define SPACE_LOCK_FOLDER SPACE_TMP_FOLDER "/lock"
/* The semaphore id, -1. timeout in seconds: -1 no limit, 0 one try.
 * Only an unknown id (ERR_BAD_PARAMETERS), a timeout (ERR_TIMEOUT) and a
 * refused lock folder (ERR_ACCESS_DENIED) set the error record. */
int KESTSpaceLock(uint32_t id, int timeout);
/* Releases a lock this process took. */
void KESTSpaceUnlock(int semId);

/* Space build status files: "/tmp/space/space_building_<pid>_<n>", kept by
 * the process that builds a space. One record per running builder. */
typedef struct _tag_SPACE_BUILD_ {
    int32_t pid;
    int32_t space_type;
    int32_t device_type;
    int32_t build_task;
    int32_t step;
    char path[257];               /* space path; a pool's device */
    KLIBSZLIST *building_devices;
    KLIBSZLIST *disks;
    char pool_path[128];
    int32_t raid_level;           /* RAID_LEVEL_* */
    int32_t is_add_spare;
    struct _tag_SPACE_BUILD_ *next;
} SPACE_BUILD;

/* 0 (*ppList NULL when no builder runs), -1. Files of ended builders are deleted. */
int KESTSpaceBuildFileGet(SPACE_BUILD **ppList);
SPACE_BUILD *KESTSpaceBuildFileObjectAlloc(void);
void KESTSpaceBuildFileObjectFree(SPACE_BUILD *pChain);
/* An empty chain takes the record as head; otherwise it goes right after the head. */
void KESTSpaceBuildFileObjectPush(SPACE_BUILD **ppChain, SPACE_BUILD *pRecord);

/* Storage map file reader */
#define SPACE_MAP_FILE SPACE_TMP_FOLDER "/space_mapping.xml"
/* The spaces of the map file: their number (*ppList the chain), 0 for a
 * missing file, -1; *ppList is NULL unless spaces were read. */
int KESTSpaceMapFileParse(const char *szFile, SPACE_INFO **ppList);

/* Storage space enumeration: the map's spaces with their live state, the
 * spaces being built, filtered; their number (*ppList the chain, NULL when
 * none), -1. *ppList must be NULL on entry; the filter is required. */
int KESTSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList);
int KESTSpaceInfoEnumByType(uint32_t typeMask, SPACE_INFO **ppList);
/* The spaces of a device (a layer device finds the space beneath): 1, 0 none, -1. */
int KESTSpaceInfoGet(const char *szDevice, SPACE_INFO **ppList);

/* Pool metadata: a key/value store at the start of "<vg>/kest_vg_reserved_area".
 * Big-endian integers on every host: the area moves with the disks. */
#define SPACE_POOL_META_MAGIC "TARVENIK_POOL_META_SUPER_BLOCK"
#define SPACE_POOL_META_DELETED "@deleted"
#define SPACE_POOL_META_FIELD 1024
#define SPACE_POOL_META_FIRST 72 /* offset of record 0; each record is key + value */

typedef struct _tag_SPACE_POOL_META_HEADER_ {
    char magic[65]; /* the 64 bytes read, always terminated */
    uint32_t version;
    uint32_t count;  /* live records */
} SPACE_POOL_META_HEADER;

typedef struct _tag_SPACE_POOL_META_ {
    int fd;          /* -1 when closed */
    char path[257];  /* the area's device path, for the logs */
    SPACE_POOL_META_HEADER header;
} SPACE_POOL_META;

/* The version-1 operations; each starts at the first record. */
typedef struct _tag_SPACE_POOL_META_OPS_ {
    int (*PoolMetaAdd)(SPACE_POOL_META *pMeta, const char *szKey, const char *szValue);
    int (*PoolMetaGetByKey)(SPACE_POOL_META *pMeta, const char *szKey, char *szOut, int cbOut);
    int (*PoolMetaGetByValue)(SPACE_POOL_META *pMeta, const char *szValue, char *szOut, int cbOut);
    int (*PoolMetaSet)(SPACE_POOL_META *pMeta, const char *szKey, const char *szValue);
    int (*PoolMetaDelete)(SPACE_POOL_META *pMeta, const char *szKey);
    int (*PoolMetaEnumAll)(SPACE_POOL_META *pMeta, KLIBSZHASH **ppHash);
} SPACE_POOL_META_OPS;

typedef struct _tag_SPACE_POOL_META_PAIR_ {
    const char *key;   /* looked up by key when set */
    const char *value; /* else by value */
} SPACE_POOL_META_PAIR;

int KESTSpacePoolMetaOpen(const char *szVgPath, int openFlags, SPACE_POOL_META *pMeta, SPACE_POOL_META_OPS *pOps);
void KESTSpacePoolMetaClose(SPACE_POOL_META *pMeta);
int KESTSpacePoolMetaHeaderRead(int fd, SPACE_POOL_META_HEADER *pHeader);
int KESTSpacePoolMetaHeaderSet(SPACE_POOL_META *pMeta);
/* Exactly cb bytes; a short transfer fails. A read terminates szBuf[cb]
 * (szBuf holds cb + 1 bytes); a write pads the text with NULs. 0, -1. */
int PoolMetaStringRead(int fd, char *szBuf, int cb);
int PoolMetaStringWrite(int fd, const char *szText, int cb);
int PoolMetaIntRead(int fd, uint32_t *pValue, int cb);
int PoolMetaIntWrite(int fd, uint32_t value);
/* 1 found, 0 absent (out untouched), -1. */
int KESTSpacePoolMetaGet(const char *szVgPath, const SPACE_POOL_META_PAIR *pPair, char *szOut, int cbOut);
int KESTSpacePoolMetaEnum(const char *szVgPath, KLIBSZHASH **ppHash);
int KESTSpacePoolMetaDelete(const char *szVgPath, const char *szKey);

/* Pool LV names */
typedef struct _tag_SPACE_POOL_LV_ {
    const KEST_BLOCK *poolBlock; /* needed for "lv" */
    const char *lvName;
    const char *vgPath;
} SPACE_POOL_LV;

typedef struct _tag_SPACE_POOL_TARGET_ {
    const char *target;   /* "/volume<n>", "lv" or an iSCSI LUN */
    const char *poolPath; /* the pool's device, needed for a LUN */
} SPACE_POOL_TARGET;

/* What an LV of a pool stands for: 0 (out untouched for the reserved area,
 * and for a LUN without a record), -1. */
int KESTSpacePoolLVNameParse(const SPACE_POOL_LV *pLv, char *szOut, int cbOut, uint32_t *pSpaceType);
int KESTSpacePoolLVNameGet(const SPACE_POOL_TARGET *pTarget, char *szOut, int cbOut);
/* 0, -1 (also when the LV remains). */
int KESTSpacePoolLVDelete(const char *szVgPath, const char *szLvDevice);
/* The LV's device node and device-mapper node: dmsetup's status, -1. */
int SpacePoolLVRemove(const char *szVgPath, const char *szLvName);

/* Space descriptions: "/tmp/space/space_meta.status" */
#define SPACE_META_FILE SPACE_TMP_FOLDER "/space_meta.status"
typedef struct _tag_SPACE_META_ {
    char name[128];
    char reuse_space_id[128];
    char desc[512];
    struct _tag_SPACE_META_ *next;
} SPACE_META;

SPACE_META *KESTSpaceMetaAlloc(void);
int KESTSpaceMetaPush(SPACE_META **ppList, SPACE_META *pItem);
void KESTSpaceMetaFree(SPACE_META *pList);
int KESTSpaceMetaDump2File(SPACE_META *pList);

/* Storage map writer. The map is rebuilt whole from the disks; every rebuild
 * also leaves a dated copy under /etc/space (the newest 20 stay) and rewrites
 * the description file. */
#define SPACE_HISTORY_FOLDER "/etc/space"
#define SPACE_HISTORY_KEEP 20
#define SPACE_MAP_LEVEL_MAP 1     /* the map file: no disks lists */
#define SPACE_MAP_LEVEL_HISTORY 2 /* a history copy: with disks lists */

typedef struct _tag_SPACE_MAP_CONTEXT_ {
    FILE *stream;
    int level; /* SPACE_MAP_LEVEL_* */
} SPACE_MAP_CONTEXT;

/* The number of spaces written, -1. */
int KESTSpaceMapFileDump(void);
/* Attribute values are escaped (& < > " as entities; control bytes and bytes
 * that are not UTF-8 text as '?'), so every value reads back. */
void SpaceMapFileWrite(const SPACE_MAP_CONTEXT *pCtx, SPACE_INFO *pList);
void SpaceMapRaidWrite(const SPACE_MAP_CONTEXT *pCtx, int tabs, RAID_INFO *pArray);
/* Writes the start tag only (the caller writes the end tag); 0, or -1 when
 * the disk cannot be read (nothing written). */
int SpaceMapDiskWrite(FILE *pStream, int tabs, RAID_DISK *pMember);
void SpaceMapVolumeWrite(FILE *pStream, int tabs, const char *szPath, const char *szDevPath);
void SpaceMapIscsiTrgWrite(FILE *pStream, int tabs, const char *szPath, const char *szDevPath);
void SpaceMapIndentWrite(FILE *pStream, int tabs);
int SpaceHistoryArchive(SPACE_INFO *pList);
/* 1 with *ppOut (a record of the current map), 0, -1. */
int SpaceMapPoolAndVolumesEnum(RAID_INFO *pArray, SPACE_INFO *pBuilt, SPACE_INFO **ppOut);
void SpaceMetaBuild(const SPACE_INFO *pSpace, const KEST_BLOCK *pBlock, SPACE_META **ppChain);

/* SSD-cache lookup and space deletion */
typedef struct _tag_SPACE_SSD_CACHE_KEY_ {
    const char *reference; /* path of the cached space */
    const char *device;    /* device of the cached space */
    const char *ssdDevice; /* device of the SSD-cache space */
} SPACE_SSD_CACHE_KEY;

/* The SSD-cache space records (KESTSpaceInfoListFree); 0, -1. */
int KESTSpaceSSDCacheInfoGet(const SPACE_SSD_CACHE_KEY *pKey, SPACE_INFO **ppList);
/* A symbol of a run-time library; *pHandle is opened when NULL. */
void *SSDCacheLibSymbolGet(void **pHandle, const char *szLibrary, const char *szSymbol);
/* Layers, logical volumes or group, arrays and super blocks, then the map
 * is rebuilt. Stops at the first failure; 0, -1. */
int KESTSpaceDelete(SPACE_INFO *pSpace);
/* Deletes the space of a device; 0 also when none has it, -1. */
int KESTSpaceDeleteByPath(const char *szDevice);
int KESTSpaceDeleteByPathWrapper(const char *szDevice);

/* The uuid that keys a space's virtual-space layers: a new text (free()), or
 * NULL (ERR_NOT_FOUND when the space has none recorded). */
char *KESTSpaceUUIDGet(const SPACE_INFO *pSpace);

/* Storage super block */
KEST_BLOCK *KESTSpaceBlockAlloc(void);
void KESTSpaceBlockFree(KEST_BLOCK *pBlock);
void KESTSpaceBlockInit(KEST_BLOCK *pBlock);
/* 1 found, 0 none, -1. */
int KESTSpaceDiskBlockGet(const char *szDisk, KEST_BLOCK *pBlock);
int KESTSpaceDiskBlockSet(const KLIBSZLIST *pDisks, const KEST_BLOCK *pBlock);
int KESTSpaceDiskBlockRemove(const KLIBSZLIST *pDisks);
int KESTSpaceRaidBlockGet(const RAID_INFO *pArray, KEST_BLOCK *pBlock);
int KESTSpaceBlockGet(const SPACE_INFO *pSpace, KEST_BLOCK *pBlock);
/* The space's whole disks, sorted, without doubles: their number, -1. */
int KESTSpaceDiskEnum(const SPACE_INFO *pSpace, KLIBSZLIST **ppDisks);
int KESTSpaceBlockSet(const SPACE_INFO *pSpace, const KEST_BLOCK *pBlock);
int KESTSpaceBlockRemove(const SPACE_INFO *pSpace);

/* Field helpers on a descriptor positioned by the caller; integers are
 * big-endian, and with version 0 or 1 a value of 0x01000000 or more is read
 * with its bytes reversed. 0, -1. */
int SpaceBlockStringRead(int fd, char *szBuf, int cbBuf);
int SpaceBlockIntRead(int fd, uint32_t version, uint32_t *pValue, int cbValue);
int SpaceBlockStringWrite(int fd, const char *szBuf, int cbBuf);
int SpaceBlockIntWrite(int fd, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SPACE_H */
