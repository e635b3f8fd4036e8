/* Flash-booted units: the MTD partitions and the FIS directory, planning which
 * images go where, writing and verifying them, and putting the old partitions
 * back. The plan and run state live in gUpdt (kest/updt_context.h). */
#ifndef KEST_UPDT_FLASH_H
#define KEST_UPDT_FLASH_H

#include <stdint.h>

#include "kest/plat_mtd.h"
#include "kest/updt_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_FIS_ENTRY_SIZE 256
#define UPDT_BACKUP_DIR "b@ckup"
#define UPDT_WRITE_CHUNK 16384
#define UPDT_VERIFY_CHUNK 8192
#define UPDT_PATCH_ATTEMPTS 3
/* Size of each text buffer that UPDTGetCksum fills. */
#define UPDT_CKSUM_TEXT_SIZE 32

/* A FIS directory entry, decoded (the stored form is big-endian). */
typedef struct _tag_UPDTFISENTRY_ {
    char name[17]; /* the 16-byte field, always NUL-terminated here */
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint32_t desc_cksum;
    uint32_t file_cksum;
} UPDTFISENTRY;

/* Decodes the 256-byte entry at pbEntry. */
void UPDTFisDecode(const void *pbEntry, UPDTFISENTRY *pEntry);

/* Flash partitions and the FIS directory: 0 (or a count), or -1 with syslog. */
int KESTMTDGetPartitionInfo(const char *szPath, void *pBuf, int cbBuf, int *pcbSize);
int KESTMTDGetDeviceInfo(const char *szPath, void *pBuf, int cbBuf);
int KESTMTDErasePartition(const char *szPath);
int KESTMTDILock(const char *szPath, int fLock);
int KESTMTDLockPartition(const char *szPath);
int KESTMTDUnlockPartition(const char *szPath);
int KESTMTDModifyPartitionSize(const char *szPath, uint32_t start, uint32_t size);
int KESTMTDModifyFISEntry(const char *szPath, const KESTMTDFISINFO *pInfo);

/* Layout tables and device maps of the two flash units. */
extern const UPDTPATCHINFO gPatchInfoQuorin[6];
extern const UPDTPATCHINFO gPatchInfoNotQuorin[8];
extern const UPDTDEVMAP gDevMapQuorin[7];
extern const UPDTDEVMAP gDevMapNotQuorin[9];

/* Planning over the FIS directory read into pFis (nEntries entries of 256
 * bytes). */
int UPDTInitPatchInfo(const void *pFis, int nEntries);
int UPDTSetPatchFromFIS(UPDTPATCHINFO *pPatch, const void *pbEntry);
int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO *pPatch, int nPatch);
int IsFixedPartition(const char *szPart);
const char *SzUPDTGetDeviceByName(const char *szPart);
int GetIdxByName(const char *szPart, const void *pFis, int nEntries);
/* CRC and length as printed by cksum, each into a buffer of
 * UPDT_CKSUM_TEXT_SIZE bytes. 0; -1. */
int UPDTGetCksum(const char *szPath, char *szCrc, char *szLen);

/* Writing, verification and rollback. */
int UPDTBackupOldPartition(const void *pFis, int nEntries);
int UPDTDoPatch(const void *pFis, int nEntries);
int UPDTCopyFile(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk);
int UPDTVerifyFile(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk);
int UPDTRollBack(const void *pFis, int nEntries);
/* After a killed run: each partition of the saved plan back in its saved
 * place, with its saved bytes and entry, while every one of them still holds
 * only what that run could have left (its old bytes, the planned ones, erased
 * cells); partitions outside the plan are not touched. 0 put back; 1 the
 * baseline is stale (a planned partition or entry changed since): nothing is
 * put back; -1 (logged) when one could not be put back. */
int UPDTRestoreBaseline(void);
/* 0 when the FIS directory read into pFis agrees with itself and with the
 * flash: no two entries share flash, each entry's data fits it and its device
 * covers just its size; else -1, logged with the first disagreement. */
int UPDTCheckFlashLayout(const void *pFis, int nEntries);
/* 0 when every image of the layout that the update carries reads back from
 * its partition (as long as its directory entry's data length) equal to its
 * line of the update's checksum list; else -1, logged. */
int UPDTVerifyFlashImages(void);

#ifdef __cplusplus
}
#endif

#endif
