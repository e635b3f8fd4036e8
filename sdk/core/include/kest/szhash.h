/* KLIBSZHASH: text keys to text values in one heap block (header, open-
 * addressing slot table, string area), and writing one out as a section. */
#ifndef KEST_SZHASH_H
#define KEST_SZHASH_H

#include <stdint.h>
#include <stdio.h>
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slot states: empty (both NULL), live (both set), removed (key NULL, value set). */
typedef struct _tag_KLIBSZHASHSLOT_ {
    char *szKey;
    char *szValue;
} KLIBSZHASHSLOT;

typedef struct _tag_KLIBSZHASH_ {
    uint32_t cbStr;          /* size of the string area */
    int32_t cbFree;          /* free bytes left in the string area */
    uint32_t nBuckets;       /* number of slots */
    int32_t nItems;          /* live pairs */
    char *pFree;             /* next free byte of the string area */
    KLIBSZHASHSLOT slots[];  /* nBuckets slots, then the string area */
} KLIBSZHASH;

KLIBSZHASH *KLIBCSzHashAlloc(int cbStr);
KLIBSZHASH *KLIBCSzHashAllocator(uint32_t nBuckets, int cbStr);
void KLIBCSzHashFree(KLIBSZHASH *pHash);
char *KLIBCSzHashGetValue(const KLIBSZHASH *pHash, const char *szKey);
int KLIBCSzHashSetValue(KLIBSZHASH **ppHash, const char *szKey, const char *szValue);
KLIBSZHASH *KLIBCSzHashReplaceValue(KLIBSZHASH *pHash, const char *szKey, const char *szValue, int *pIdx);
char *KLIBCSzHashRemoveKey(KLIBSZHASH *pHash, const char *szKey);
void KLIBCSzHashClear(KLIBSZHASH *pHash);
int KLIBCSzHashEnumKey(const KLIBSZHASH *pHash, KLIBSZLIST **ppList);
/* Writes "[section]\n" (when given) and every pair in slot order with the
 * line format (default "%s=%s\n"). */
int KLIBCSzHash2File(FILE *fp, const char *szSection, const KLIBSZHASH *pHash, const char *szFormat);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SZHASH_H */
