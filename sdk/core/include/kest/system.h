/* Facts about the machine: byte order and database alignment of a system root
 * or a machine name, the platform in a model's unique id, the names of the
 * update image files, and the kernel's memory figures. */
#ifndef KEST_SYSTEM_H
#define KEST_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Memory figures in kB. */
typedef struct _tag_KESTMEMINFO_ {
    unsigned int ulTotal;
    unsigned int ulFree;
    unsigned int ulBuffers;
    unsigned int ulCached;
} KESTMEMINFO;

/* Length of one name in the image-name table of KESTSystemPatchFileGet. */
#define KEST_PATCH_FILE_NAME_LEN 64

/* 1 big-endian, 2 little-endian, -1 when neither the root's record nor the
 * machine name tells (1 when both are NULL). */
int KESTSystemEndianGet(const char *szRoot, const char *szMachine);
/* The maximum alignment in bytes; -1 when nothing tells. */
int KESTSystemMaxAlignGet(const char *szRoot, const char *szMachine);
/* The platform part of the "unique" key of szFile; 0, or -1. */
int KESTSystemPlatformGet(const char *szFile, char *szPlatform, int cbPlatform);
/* Copies min(cbTable, 256) bytes of the image-name table and stores 4 in *pCount; 0, or -1. */
int KESTSystemPatchFileGet(char (*pszTable)[KEST_PATCH_FILE_NAME_LEN], int cbTable, int *pCount);
/* 0 after reading the figures (a missing one stays 0); -1. */
int KESTSystemMemInfoGet(KESTMEMINFO *pInfo);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SYSTEM_H */
