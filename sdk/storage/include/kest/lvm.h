/* LVM volume groups: the records that describe groups and logical volumes to
 * the storage code, the live state read from the LVM reporting tools, a few
 * queries, and the removal of logical volumes, groups and physical volumes.
 * Every tool is run by absolute path with its own arguments (no shell);
 * nothing is cached. */
#ifndef KEST_LVM_H
#define KEST_LVM_H

#include <stdint.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* type values of LVM_LV_INFO */
#define LVM_LV_TYPE_VOLUME 1
#define LVM_LV_TYPE_ISCSI 2

/* One logical volume: a zeroed heap block, chained through next. */
typedef struct _tag_LVM_LV_INFO_ {
    char name[128];        /* "volume_1", "iscsi_2", "lv" ... */
    char path[257];        /* "<group path>/<name>", the device */
    char uuid[256];
    char mapperPath[269];  /* "/dev/mapper/<group name>-<name>" */
    char targetPath[1024]; /* the volume or iSCSI LUN path the volume holds */
    uint32_t type;         /* LVM_LV_TYPE_* */
    uint64_t size;         /* bytes */
    struct _tag_LVM_LV_INFO_ *next;
} LVM_LV_INFO;

/* One volume group as the storage map knows it, shared by its holders. */
typedef struct _tag_LVM_VG_INFO_ {
    int32_t refcount;         /* number of holders: 1 from the allocation, +1 per sharer */
    char name[64];            /* "vg<n>" */
    char path[128];           /* "/dev/vg<n>" */
    char uuid[256];
    uint32_t designedPVCount; /* physical volumes the group was built with */
    uint64_t totalSize;       /* bytes */
    uint64_t freeSize;        /* bytes */
    uint64_t extentSize;      /* bytes */
    uint32_t status;          /* 1 listed by the LVM tools, 0 missing */
    KLIBSZLIST *pvs;          /* physical volume devices */
    LVM_LV_INFO *lvs;         /* its logical volumes */
} LVM_VG_INFO;

/* One volume group as "vgs" reports it. */
typedef struct _tag_LVM_VG_SB_ {
    char name[64];
    char path[128]; /* "/dev/<name>" */
    char uuid[256];
    uint64_t size;       /* bytes */
    uint64_t free;       /* bytes */
    uint64_t extentSize; /* bytes */
    KLIBSZLIST *pvs;
    LVM_LV_INFO *lvs;
} LVM_VG_SB;

typedef struct _tag_LVM_VG_SB_LIST_ {
    LVM_VG_SB *pSb;
    struct _tag_LVM_VG_SB_LIST_ *next;
} LVM_VG_SB_LIST;

/* What KESTLVMVGSbListSearch looks for; NULL fields are not compared. */
typedef struct _tag_LVM_VG_SB_KEY_ {
    const char *vgUuid;
    const char *pvName;
} LVM_VG_SB_KEY;

/* One physical volume as "pvs" reports it. */
typedef struct _tag_LVM_PV_SB_ {
    char pvName[128];
    char vgPath[128]; /* "/dev/<group name>"; empty unless that name begins "vg" */
    char vgUuid[256];
    int32_t pvCount;  /* physical volumes of its group */
} LVM_PV_SB;

typedef struct _tag_LVM_PV_SB_LIST_ {
    LVM_PV_SB *pPv;
    struct _tag_LVM_PV_SB_LIST_ *next;
} LVM_PV_SB_LIST;

/* The parts of "/dev/vg<n>" or "/dev/vg<n>/<volume>". */
typedef struct _tag_LVM_PATH_INFO_ {
    int32_t vgNumber;
    char vgPath[128]; /* "/dev/vg<n>" */
    char vgName[64];  /* "vg<n>" */
    char lvName[257]; /* empty for a group path */
} LVM_PATH_INFO;

/* Records */
/* A zeroed group held once (refcount 1) with an empty PV list; NULL. */
LVM_VG_INFO *KESTLVMVGInfoAlloc(void);
/* Drops one holder: frees the record (PV list and volumes with it) when the
 * last one goes. NULL is allowed. */
void KESTLVMVGInfoFree(LVM_VG_INFO *pVG);
LVM_LV_INFO *KESTLVMLVInfoAlloc(void);
/* Appends pLV (its next cleared) at the tail; 0, -1 for NULL arguments. */
int KESTLVMLVInfoListPush(LVM_LV_INFO **ppHead, LVM_LV_INFO *pLV);
void KESTLVMLVInfoListFree(LVM_LV_INFO *pHead);
/* A deep copy; NULL for an empty chain or when an allocation failed. */
LVM_LV_INFO *KESTLVMLVInfoListDup(const LVM_LV_INFO *pHead);
LVM_VG_SB *KESTLVMVGSbAlloc(void);
void KESTLVMVGSbFree(LVM_VG_SB *pSb);
void KESTLVMVGSbListFree(LVM_VG_SB_LIST *pList);
/* Puts pPv in a new node in front; the new head (also in *ppHead), or NULL. */
LVM_PV_SB_LIST *KESTLVMPVSbListPush(LVM_PV_SB_LIST **ppHead, LVM_PV_SB *pPv);
/* Frees the nodes and their records. */
void KESTLVMPVSbListFree(LVM_PV_SB_LIST *pHead);

/* Reading */
/* The groups, last listed first, each with its PVs and volumes: the number
 * handed out in *ppList, 0 (nothing handed out; also without RAID support), -1. */
int KESTLVMVGSbEnum(LVM_VG_SB_LIST **ppList);
/* One line of the group listing into pSb, with its PVs and volumes; 0, -1. */
int KESTLVMVGSbLVFill(char *szLine, int cchLine, LVM_VG_SB *pSb);
/* Pushes the group's PV devices onto *ppPvs; 0, -1. */
int KESTLVMVGSbEnumPV(const char *szVgPath, KLIBSZLIST **ppPvs);
/* The group's volumes in tool order into *ppLvs; 0, -1 (nothing handed out). */
int KESTLVMVGSbEnumLV(const char *szVgPath, LVM_LV_INFO **ppLvs);
/* 1 with *ppFound, 0 (*ppFound NULL), -1. */
int KESTLVMVGSbListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SB_KEY *pKey, LVM_VG_SB **ppFound);
/* The PVs, last listed first: their number, -1. */
int KESTLVMPVSbEnum(LVM_PV_SB_LIST **ppList);
/* One line of the PV listing; 0, -1. */
int KESTLVMPVParseLine(char *szLine, LVM_PV_SB *pPv);
/* The uuid of a volume device; 0, -1 (ERR_NOT_FOUND when none is printed). */
int KESTLVMLVUUIDGet(const char *szLvDevice, char *szUuid, int cbUuid);
/* "/dev/<group>/<volume>" of the first volume on a PV device; 0, -1. */
int KESTLVMGetLVPath(const char *szPvDevice, char *szLvPath, int cbLvPath);
/* 0, -1 (anything but "/dev/vg<n>" or "/dev/vg<n>/<volume name>"). */
int KESTLVMPathParse(const char *szPath, LVM_PATH_INFO *pInfo);
/* The model's RAID support flag: LVM is used only when it is 1. */
int KESTLVMSupportRaid(void);

/* Removal. Group paths must be "/dev/vg<n>", devices absolute paths without
 * "..", volume names 1 to 127 of [A-Za-z0-9_.+-] (not "." or ".."): anything
 * else runs nothing and gives -1 with ERR_BAD_PARAMETERS. */
int KESTLVMLVRemove(const char *szVgPath, const char *szLvName);
int KESTLVMPVRemove(const char *szPvDevice);
/* The group, then its device folder; 0, -1. */
int KESTLVMVGRemove(const char *szVgPath);
/* The group's device-mapper nodes and device folder. */
void KESTLVMRemoveDev(const char *szVgPath);
/* The group; once it is gone, the PVs of pPvs (may be NULL) and the device
 * nodes, whose failures are only logged. 0, -1 (the group was not removed). */
int KESTLVMRemove(const char *szVgPath, const KLIBSZLIST *pPvs);
/* Unmounts and removes what stands on the PV's first volume, then its group
 * and the PV; 0 (also when nothing is on it), -1. */
int KESTLVMRmLVPath(const char *szPvDevice);
int KESTLVMPvscan(void);
/* Removes the PVs on internal, eSATA, expansion-unit and USB disks that are
 * devices of pDevices, with their groups, each device tried once: 0, or -1
 * when such PVs remain (or for a NULL list). */
int KESTLVMVGRemoveAll(const KLIBSZLIST *pDevices);

#ifdef __cplusplus
}
#endif

#endif /* KEST_LVM_H */
