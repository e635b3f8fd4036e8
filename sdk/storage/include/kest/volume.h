/* Mounted volumes: internal volumes at "/volume<N>" and "/volumeX<N>", USB and
 * eSATA disks at "/volumeUSB<N>" and "/volumeSATA<N>". */
#ifndef KEST_VOLUME_H
#define KEST_VOLUME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Volume classes: bit values, combined by callers into masks. */
#define KEST_VOLUME_CLASS_INTERNAL 1   /* "/volume" and a number */
#define KEST_VOLUME_CLASS_INTERNAL_X 2 /* "/volumeX" and a number */
#define KEST_VOLUME_CLASS_USB 4        /* "/volumeUSB" and a number */
#define KEST_VOLUME_CLASS_ESATA 8      /* "/volumeSATA" and a number */

/* A parsed volume path. */
typedef struct _tag_KESTVOLPATH_ {
    int32_t number;   /* the number after the class prefix (0 when none) */
    int32_t volClass; /* KEST_VOLUME_CLASS_* */
} KESTVOLPATH;

/* 1 when the path is a volume path or lies inside one (the prefix, digits,
 * then the end or '/'); 0 when not (debug log); -1 for NULL (ERR_BAD_PARAMETERS).
 * /volume1/share gives 1 and class 1; "/volume" alone gives number 0. */
int KESTVolumePathParse(const char *szPath, KESTVOLPATH *pVolPath);

/* One mounted volume. */
typedef struct _tag_KESTVOLINFO_ {
    int32_t number;
    int32_t volClass;      /* KEST_VOLUME_CLASS_* */
    int32_t containerType; /* the space's container type; 8 for USB and eSATA */
    int32_t fsType;        /* FS_TYPE_*; -1 when not mounted */
    char device[32];       /* the space's top layer device, else its device */
    int32_t mounted;       /* 1 when the path is a mount point */
    char mountPath[32];
    uint64_t availBytes;
    uint64_t totalBytes;
    int32_t writable;      /* 1 when the volume can be written */
} KESTVOLINFO;

typedef struct _tag_KESTVOLINFOLIST_ {
    KESTVOLINFO info;
    struct _tag_KESTVOLINFOLIST_ *next;
} KESTVOLINFOLIST;

/* The internal volumes sorted by number (only the first space with the flag);
 * NULL when there are none or on failure. */
KESTVOLINFOLIST *KESTMountVolInfoEnum(int onlyFirst);
/* The volume holding the path into *pInfo (may be NULL): 0, -1. */
int KESTMountVolInfoGet(const char *szPath, KESTVOLINFO *pInfo);
void KESTMountVolInfoListFree(KESTVOLINFOLIST *pList);
/* A mounted USB or eSATA file system at szMountPath: 0, -1 (ERR_NO_DEVICE). */
int MountVolInfoFillFromFS(const char *szMountPath, const KESTVOLPATH *pVolPath, KESTVOLINFO *pInfo);
/* The first n components of an absolute path into szBuf: 0, -1 (ERR_BAD_PARAMETERS). */
int VolumePathCut(const char *szPath, int n, char *szBuf, int cbBuf);
/* Sorted by number, ascending: the new head. */
KESTVOLINFOLIST *MountVolInfoListSort(KESTVOLINFOLIST *pList);

/* ---- External volumes: USB and eSATA disks ---- */

/* Partition entries of one disk. */
#define EXT_VOLUME_MAX_PARTS 512

/* One mounted file system of an external disk. */
typedef struct _tag_EXT_VOLUME_INFO_ {
    uint64_t total;        /* MiB, rounded up */
    uint64_t used;         /* total - available, each rounded up to MiB */
    int32_t state;         /* 0 healthy, 1 mounted with "corrupt", 2 unreadable */
    char shareName[128];   /* the shared folder standing for the volume */
    char sharePath[128];
    char fileSystem[64];   /* the mount table's type, "fuseblk" as "ntfs" */
    char label[64];        /* the name shown to the user */
    char mountPath[128];
    int32_t mounted;       /* 1: found in the mount table (partition entries) */
} EXT_VOLUME_INFO;

/* One partition entry of VOLUME_PARTS_INFO. */
typedef struct _tag_VOLUME_PART_ENTRY_ {
    int32_t partition;     /* -1: a file system on the whole disk */
    EXT_VOLUME_INFO volume;
} VOLUME_PART_ENTRY;

/* One external disk with its mounted partitions (about 300 KB: take it from
 * the heap). */
typedef struct _tag_VOLUME_PARTS_INFO_ {
    uint64_t diskSize;     /* MiB (sectors / 2048); 0 unknown */
    uint64_t diskUsed;     /* always 0 */
    int32_t state;         /* 2 unreadable or no share-name number, else 0 */
    int32_t backupDisk;    /* 1 for a backup disk */
    int32_t count;         /* partition entries filled */
    int32_t number;        /* share-name number; -1 unknown */
    char name[64];         /* the disk's label */
    char backupFileSystem[64]; /* file system of a backup disk without mounts */
    char *shareNames[EXT_VOLUME_MAX_PARTS]; /* entry i's share name */
    VOLUME_PART_ENTRY entries[EXT_VOLUME_MAX_PARTS]; /* in mount-table order */
} VOLUME_PARTS_INFO;

/* The mounted volumes of the classes in mask (0 means 1; 1 and 2 the internal
 * ones, 4 USB, 8 eSATA), at most one with onlyOne; NULL when none. Never
 * fails as a whole: what was listed before a failure is returned. Freed with
 * KESTMountVolInfoListFree. */
KESTVOLINFOLIST *KESTMountVolAllEnum(int onlyOne, uint32_t mask);
/* The list with the USB volumes put in front. */
KESTVOLINFOLIST *KESTMountVolUSBEnum(int onlyOne, KESTVOLINFOLIST *pList);
/* The list with the eSATA volumes put in front. */
KESTVOLINFOLIST *KESTMountVolSATAEnum(int onlyOne, KESTVOLINFOLIST *pList);
/* The list with a node in front for each mounted partition of the disk. */
KESTVOLINFOLIST *MountVolExternalListAdd(int onlyOne, KESTVOLINFOLIST *pList, const VOLUME_PARTS_INFO *pParts,
                                         const char *szDevName);
/* 1 ready, 0 when /tmp/usbdiskapplying names a pending or failed operation
 * on the disk ("fail", "fsck", "formatting", "init") or cannot be read. */
int MountVolUSBDiskIsReady(const char *szDevName);
/* The disk ("sdq") and its mounted partitions into the caller's record
 * (cleared first); isUSB 1 for a USB disk, 0 for eSATA. 0, -1. */
int KESTVolumePartsInfoGetByDev(const char *szDevName, VOLUME_PARTS_INFO *pParts, int isUSB);
/* The first mounted file system of a USB disk into the record: 0 (also when
 * nothing is mounted: then only the label is set), -1. */
int KESTDiskUSBDevGetVolInfo(const char *szDevName, EXT_VOLUME_INFO *pInfo);

#ifdef __cplusplus
}
#endif

#endif /* KEST_VOLUME_H */
