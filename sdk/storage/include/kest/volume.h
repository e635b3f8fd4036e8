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

#ifdef __cplusplus
}
#endif

#endif /* KEST_VOLUME_H */
