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
/* After a killed run: every partition of the saved FIS directory back in its
 * saved place, and each whose bytes differ from its saved copy written again
 * from it, the FIS directory last. 0; -1 (logged) when one could not be. */
int UPDTRestoreBaseline(void);

#ifdef __cplusplus
}
#endif

#endif
