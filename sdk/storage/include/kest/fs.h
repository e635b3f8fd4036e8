/* Mounted file systems: what is mounted where (from /proc/mounts and statfs),
 * of which type and with how much room; directory sizes, directory paths,
 * ext3 or ext4 by the super block, and removal of ISO-image and remote mounts
 * below a path. Mount-table entries of type "aufs" are ignored everywhere. */
#ifndef KEST_FS_H
#define KEST_FS_H

#include <stdint.h>
#include <sys/types.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File-system ids and type codes (-1: unknown). */
#define FS_TYPE_UNKNOWN (-1)
#define FS_TYPE_REISERFS 0
#define FS_TYPE_VFAT 1
#define FS_TYPE_EXT3 2 /* also ext2, NFS and tmpfs by their statfs magic */
#define FS_TYPE_EXT4 3 /* only from a mount-table type "ext4" */
#define FS_TYPE_NTFS 4
#define FS_TYPE_CIFS 5
#define FS_TYPE_HFSPLUS 6
#define FS_TYPE_ISO9660 7
#define FS_TYPE_UDF 8

/* Mask bits: 1 << type code. */
#define FS_MASK_REISERFS 0x001u
#define FS_MASK_VFAT 0x002u
#define FS_MASK_EXT3 0x004u
#define FS_MASK_EXT4 0x008u
#define FS_MASK_NTFS 0x010u
#define FS_MASK_CIFS 0x020u
#define FS_MASK_HFSPLUS 0x040u
#define FS_MASK_ISO9660 0x080u
#define FS_MASK_UDF 0x100u

/* FS_INFO.access and the bits of FS_PATH_FILTER.accessMask */
#define FS_ACCESS_RW 1
#define FS_ACCESS_RO 2

/* One mounted file system. */
typedef struct _tag_FS_INFO_ {
    char szMountPoint[256];
    char szDevice[256];   /* the mount table's source */
    uint64_t availBytes;  /* blocks available to users x block size */
    uint64_t totalBytes;  /* blocks x block size */
    int32_t access;       /* FS_ACCESS_RW, or FS_ACCESS_RO when the options begin with "ro" */
    int32_t type;         /* FS_TYPE_* */
} FS_INFO;

/* The selection of KESTFSPathEnum. */
typedef struct _tag_FS_PATH_FILTER_ {
    const char *szPrefix; /* mount points beginning with it; NULL: any */
    int32_t accessMask;   /* 0 any; FS_ACCESS_RW and/or FS_ACCESS_RO */
} FS_PATH_FILTER;

/* One FS_INFO pointer per list entry into a new array *pppInfo (NULL where
 * the entry is not mounted; an entry listed twice is filled once; a folder
 * mounted twice keeps its last mount). The number of slots filled, or -1.
 * The caller frees each record with FSInfoFree and the array with free. */
int FSInfoGetAll(const KLIBSZLIST *pList, FS_INFO ***pppInfo);
/* 1 with a new record of the mount point (exactly that path), 0 when it is
 * not mounted (*ppInfo NULL), -1. */
int FSInfoGet(const char *szPath, FS_INFO **ppInfo);
void FSInfoFree(FS_INFO *pInfo);

/* The type code of the file system holding the path (never FS_TYPE_EXT4);
 * with fFallBack a NULL or missing path answers for the current directory; -1. */
int KESTGetFSType(const char *szPath, int fFallBack);
/* Bytes available to users on the file system of the path; 0 on failure. */
uint64_t KESTFSGetAvailSize(const char *szPath);
/* Bytes a directory tree uses as du counts them; 0 on failure. */
uint64_t KESTFSGetDirSize(const char *szPath);
/* Sum of the sizes of the regular files below the directory (links followed,
 * dot entries left out, each folder of a loop entered once); 0 on failure. */
uint64_t KESTFSGetFullDirSize(const char *szDir);
/* 1 when a mount point lies at or below the path, 0 when none, -1. */
int KESTFSHasMountPoint(const char *szPath);
/* Appends the matching mount points (all with a NULL filter) to the list; 0, -1. */
int KESTFSPathEnum(const FS_PATH_FILTER *pFilter, KLIBSZLIST **ppList);
/* The mask bit of a file-system name; 0 when unknown. */
uint32_t FSTypeNameToMask(const char *szName);
/* Unmounts, deepest first, the mounts of the masked types (only cifs, iso9660
 * and udf count) at the path, or with fBelow also below it; 0, -1. */
int KESTFSIsoRemoteUnmount(const char *szPath, uint32_t typeMask, int fBelow);
/* Creates the directory path. mode -1: 0777 under the umask; another mode is
 * set exactly (an inherited setgid bit kept). uid and gid -1 leave the owner
 * alone. With fReplace a non-directory in the way is replaced. *ppStop (when
 * given) points into szPath at the end of the component where the walk
 * stopped. 0, -1. */
int KESTFSMkdirP(const char *szPath, const char **ppStop, int fReplace, uid_t uid, gid_t gid, int mode);
/* FS_TYPE_EXT3 (also ext2) or FS_TYPE_EXT4 from the device's ext super block; -1. */
int KESTFSGetExtType(const char *szDevice);
int KESTFSGetExtTypeByVolPath(const char *szVolPath);
/* The id of a file-system name; -1. */
int KESTFSGetFSIdByName(const char *szName);
/* 1 when the device carries the file-system signature "KeStRs2Fs"; 0. */
int FSKestSignatureCheck(const char *szDevice);
/* Progress of a file-system resize of the device, from
 * "/tmp/resize2fs.progress.<name>" while resize2fs runs: 0 with the
 * percentage, or -1 with 0.0 after five failed checks one second apart. */
int KESTFSExpandProgress(const char *szDevice, float *pPercent);
/* Units done and in all of the file-system creation on the device, from
 * "/tmp/mkfs.progress.<name>"; 0, -1 (ERR_NOT_EXIST: no such file). */
int KESTFSMkfsStatusGet(const char *szDevice, uint64_t *pDone, uint64_t *pTotal);
/* The name part of a device under "/dev/", '/' replaced by '.'
 * (/dev/vg1/volume_1 gives vg1.volume_1); 0, or -1 (not under /dev/, longer
 * than 127 characters or than the buffer). */
int FSDevProgressName(const char *szDevice, char *szName, int cbName);
/* The device of the volume holding the path; 0, -1 (ERR_BUFFER_TOO_SMALL
 * when it does not fit). */
int KESTFSVolPathToDevPath(const char *szVolPath, char *szDevPath, int cbDevPath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FS_H */
