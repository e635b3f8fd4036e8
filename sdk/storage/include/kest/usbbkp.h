/* Backup disks: external disks prepared as USB or eSATA backup disks (a DOS
 * partition table whose partition 1 starts at sector 16065, and a marker in
 * sector 16064). */
#ifndef KEST_USBBKP_H
#define KEST_USBBKP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sector before partition 1 and the marker it holds (with its zero byte). */
#define USBBKP_MARKER_SECTOR 16064u
#define USBBKP_MARKER "U6S5B4B3K2P1M0G"
#define USBBKP_PART_START 16065u

/* 0 when the disk (a device name: "sdq") is a backup disk, -1 otherwise.
 * buf is 512 bytes of work space; *pFsId gets the file-system id of partition
 * 1 (FS_TYPE_*, -1 unknown) once its type was found. */
int KESTUSBBkpIsDevBkpDisk(const char *szName, uint8_t *buf, int32_t *pFsId);
/* 0 when sector 16064 of the disk, read into buf, holds the marker; -1. */
int USBBkpMarkerCheck(const char *szName, uint8_t *buf);

#ifdef __cplusplus
}
#endif

#endif /* KEST_USBBKP_H */
