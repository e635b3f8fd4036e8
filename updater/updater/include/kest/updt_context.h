/* The installer's run state that its phases share: the update directory, the
 * layout table being worked on, the flash's device map and FIS directory
 * device, and what the flash writing has done so far. One record, so that
 * tests can set it up and reset it. */
#ifndef KEST_UPDT_CONTEXT_H
#define KEST_UPDT_CONTEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_PATCH_MAX 16

/* One image of a layout table. The tables set part, file and frequired; the
 * planning fills the rest. */
typedef struct _tag_UPDTPATCHINFO_ {
    const char *part;    /* partition name, as in the FIS directory and the device map */
    const char *file;    /* image file in the update directory */
    uint32_t start;      /* flash address of the partition */
    uint32_t datalen;    /* bytes to write, or the FIS data length of a kept partition */
    uint32_t size;       /* partition size in bytes */
    int32_t balance;     /* erase blocks of the partition minus those its data needs */
    int32_t delta;       /* erase blocks the resizing added (+) or took (-) */
    int32_t fneedupdate; /* 1: the partition is written */
    int32_t frequired;   /* 1: the image must be present */
} UPDTPATCHINFO;

/* Partition name to device path; a row of two NULLs ends a table. */
typedef struct _tag_UPDTDEVMAP_ {
    const char *part;
    const char *dev;
} UPDTDEVMAP;

typedef struct _tag_UPDTCONTEXT_ {
    char szUpdateDir[256];         /* absolute path of the update directory */
    char szVolume[32];             /* target volume ("/volume1" unless -v, -r) */
    int fGroupUpdate;              /* -g */
    UPDTPATCHINFO patchInfo[UPDT_PATCH_MAX]; /* working copy of the layout table */
    int patchCount;
    const UPDTDEVMAP *pDevMap;     /* flash layouts only */
    char szDevMtdPartition[16];    /* device of the FIS directory */
    uint32_t eraseBlockSize;       /* of the FIS directory device */
    /* progress of the flash writing: bytes to handle, bytes handled, the
     * percentage last written */
    int64_t llProgressTotal;
    int64_t llProgressDone;
    int lastProgress;
    /* what the flash writing of this run changed, per row of patchInfo:
     * resized, erased or written; and the flash range it erased */
    int afTouched[UPDT_PATCH_MAX];
    uint32_t aulErasedStart[UPDT_PATCH_MAX];
    uint32_t aulErasedSize[UPDT_PATCH_MAX];
    /* per row written by this run: the MD5 of the data it wrote there, which
     * the final read-back compares the partition with */
    unsigned char aNewMd5[UPDT_PATCH_MAX][16];
    int afNewMd5[UPDT_PATCH_MAX];
    /* a group update (-g, no backup of its own) found an unfinished run's
     * mark and put its saved partitions back: that backup (the original
     * partitions and FIS directory) is this run's baseline */
    int fResumed;
    /* disk-boot runs, per row of patchInfo: what this run's backup holds
     * (UPDT_BOOT_*) and whether the install began to replace the image; the
     * same for the partition's checksum list */
    int aBootSaved[UPDT_PATCH_MAX];
    int afBootStarted[UPDT_PATCH_MAX];
    int bootListSaved;
    int fBootListReplaced;
    /* the backup is an unfinished earlier run's, kept as the baseline: the
     * install may find every image changed, and a restore puts all back */
    int fBootBaselineKept;
    /* the command line and what the run holds until its finish */
    int fDecompress;               /* -x */
    int fRestoreOnly;              /* -r */
    int fNetInstall;               /* no /initrd */
    void *pFis;                    /* FIS directory read at the start (heap) */
    int nFis;
    char szSavedMtu[16];           /* eth0's MTU before the run forced 1500 */
    int fMtuChanged;
    int fFlashBufferAsked;         /* the flash driver's buffer was reserved (or tried) */
} UPDTCONTEXT;

/* What a disk-boot backup holds of an image. */
#define UPDT_BOOT_NOT_SAVED 0
#define UPDT_BOOT_SAVED 1
#define UPDT_BOOT_NONE_INSTALLED 2

extern UPDTCONTEXT gUpdt;

/* Clears the whole record; the volume is "/volume1". */
void UPDTContextReset(void);
/* Copies a layout table of nRows rows into patchInfo and sets the device map
 * and the FIS directory device (both may be NULL: disk-boot layout). 0; -1
 * when the table does not fit or the device name is too long. */
int UPDTContextSetLayout(const UPDTPATCHINFO *pTable, int nRows, const UPDTDEVMAP *pDevMap,
                         const char *szFisDevice);

#ifdef __cplusplus
}
#endif

#endif
