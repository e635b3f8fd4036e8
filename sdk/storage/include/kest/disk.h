/* Disks: device paths of the system and first data volume, partition names and
 * numbers, the parsed position of a disk, device sizes, existence and running
 * state, one-sector reads, the progress of a running dd, and the share-name
 * numbers of external disks. Device names are the kernel's (sda, sda3, sdgb1);
 * "/dev/" in front is accepted wherever a path is taken. Nothing is cached. */
#ifndef KEST_DISK_H
#define KEST_DISK_H

#include <stdint.h>

#include "kest/external.h"

#ifdef __cplusplus
extern "C" {
#endif

/* diskClass values of DISK_PATH_INFO and DISK_INFO */
#define DISK_CLASS_INTERNAL 1  /* internal bay */
#define DISK_CLASS_EUNIT 2     /* member of an eSATA expansion unit */
#define DISK_CLASS_USB 4
#define DISK_CLASS_ESATA 8
#define DISK_CLASS_CACHE 32    /* cache port */

/* Position of a disk or partition. */
typedef struct _tag_DISK_PATH_INFO_ {
    int32_t index;     /* disk letter as a number ('a' = 1); for an expansion-unit member the second letter */
    int32_t diskClass; /* DISK_CLASS_* */
    int32_t unit;      /* expansion-unit member: the first letter as a number; else 0 */
    int32_t partition; /* partition number; 0 for a whole disk */
} DISK_PATH_INFO;

/* One disk: a zeroed heap block, freed with KESTDiskInfoFree. */
typedef struct _tag_DISK_INFO_ {
    int32_t index;       /* the four fields of DISK_PATH_INFO, of the path asked for */
    int32_t diskClass;
    int32_t unit;
    int32_t partition;
    char path[128];      /* the whole-disk device, beginning with "/dev" */
    char model[128];
    uint64_t size;       /* bytes, a whole number of 512-byte sectors */
    int32_t temperature; /* degrees C; -1 unknown, 0 for a reading of 201 or more */
} DISK_INFO;

/* "/dev/md0" when RAID is supported, else "/dev/sda1"; 0, -1. */
int KESTDiskSysDevicePathGet(char *szDevPath, int cbDevPath);
/* "/dev/md2" when RAID is supported, else "/dev/sda3"; 0, -1. */
int KESTDiskFirstDataDevicePathGet(char *szDevPath, int cbDevPath);
/* The name without "/dev/" and n: sda and 3 give "sda3"; 0, -1 (the boot
 * device is refused; ERR_BUFFER_TOO_SMALL when the name does not fit). */
int KESTDiskDevicePartitionNameGet(const char *szDisk, int n, char *szPartition, int cbPartition);
/* "/dev/" and that name; 0, -1. */
int KESTDiskDevicePartitionPathGet(const char *szDisk, int n, char *szPartitionPath, int cbPartitionPath);
/* The path cut before its first digit (/dev/sdb2 gives /dev/sdb); 0, -1. */
int KESTDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath);
/* The partition number at the end of the name (0 without one: sda, md0), the
 * leading run of characters other than 1-9 in szPrefix; -1 when the number
 * does not scan or the prefix does not fit cbPrefix - 1 characters. */
int KESTDiskPartitionNumGet(const char *szName, char *szPrefix, int cbPrefix);
/* The position of a disk or partition; 0, -1. */
int KESTDiskPathParse(const char *szPath, DISK_PATH_INFO *pInfo);

/* 1 and a new record of the disk of path (a disk or one of its partitions);
 * 0 when no disk is in the slot (ENXIO); -1. */
int KESTDiskInfoGet(const char *szPath, DISK_INFO **ppInfo);
/* Degrees C of the disk, from SMART attribute 194, else 190; 0 for a reading
 * of 201 or more; -1 when unknown (no SMART answer, or the disk not running). */
int KESTDiskTemperatureGet(const char *szDevPath);
void KESTDiskInfoFree(DISK_INFO *pInfo);

/* The first line of the disk's sysfs model, at most cbModel - 1 characters; 0, -1. */
int KESTDiskLnxDiskGetModel(const char *szDevPath, char *szModel, int cbModel);
/* 1 and the size in 512-byte sectors; 0 when no disk is in the slot (ENXIO); -1. */
int KESTDiskSizeGet(const char *szDevPath, uint64_t *pSectors);
/* Size of "/dev/<name>" in MiB (rounded down); 0, -1 (ERR_IO). */
int KESTDiskUSBGetInfo(const char *szName, uint64_t *pMiB);
/* 1 when the device opens and answers its size, else 0; -1 for NULL. */
int KESTDiskIsExist(const char *szDevPath);
/* 1 when the disk's sysfs state begins with "running", else 0. */
int KESTDiskIsRunning(const char *szDevPath);
/* 1 when the disk hangs on the Marvell SoC SATA driver, 0 when not, -1. */
int KESTDiskIsMvSocDriver(const char *szDevPath);
/* Disk type for the SMART command interfaces (1 SAT, 2 SAS, else ATA): 0 for every device. */
int KESTDiskTypeGet(const char *szDevPath);
/* Reads 512 bytes at sector * 512 of the device ("/dev/" + name when the
 * path does not begin so) into pBuf; 0, -1. */
int KESTReadOneSectorFromDev(const char *szDevice, uint64_t sector, uint8_t *pBuf);
/* MiB copied and in all of the dd writing that device, from "/tmp/kestdd.<name>";
 * 0 (outputs untouched when no dd runs), -1. */
int KESTDiskDDProgressGet(const char *szDevPath, uint64_t *pDoneMiB, uint64_t *pTotalMiB);
/* The share-name number of an eSATA (2) or USB (4) disk; 0, -1 (*pNumber -1). */
int KESTDiskDevGetPostfixNumber(const char *szName, int32_t *pNumber, DISK_PORT_TYPE type);
int KESTDiskGuidGetPostfixNumber(const char *szGuid, int32_t *pNumber, DISK_PORT_TYPE type);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DISK_H */
