/* KLIBSZLIST: a list of strings kept in one heap block (header, item
 * pointers growing up, texts packed down from the end), and its stored form. */
#ifndef KEST_SZLIST_H
#define KEST_SZLIST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* sortMode values */
#define KLIBSZLIST_SORT_NONE 0u
#define KLIBSZLIST_SORT_BYTE 0x1u  /* kept sorted by byte comparison */
#define KLIBSZLIST_SORT_CASE 0x10u /* kept sorted ignoring case (UTF-8) */
/* KLIBCSzListOr flag: build a new list, leave the first one alone */
#define KLIBSZLIST_OR_NEW 0x1000u

typedef struct _tag_KLIBSZLIST_ {
    uint32_t cbAlloc;  /* size of the whole block */
    int32_t nItem;     /* number of items */
    int32_t cbFree;    /* free bytes between the item array and pStrLow */
    uint32_t sortMode; /* KLIBSZLIST_SORT_* */
    char *pStrLow;     /* lowest byte used by texts; block end when none */
    char *pEmpty;      /* last byte of the block, always NUL: filler items point here */
    char *items[];     /* nItem text pointers */
} KLIBSZLIST;

KLIBSZLIST *KLIBCSzListAlloc(int cbAlloc);
void KLIBCSzListFree(KLIBSZLIST *pList);
void KLIBCSzListClear(KLIBSZLIST *pList);
char *KLIBCSzListGet(const KLIBSZLIST *pList, int idx);

int KLIBCSzListInsert(KLIBSZLIST **ppList, int idx, const char *szText);
int KLIBCSzListPush(KLIBSZLIST **ppList, const char *szText);
int KLIBCSzListUnshift(KLIBSZLIST **ppList, const char *szText);

char *KLIBCSzListRemove(KLIBSZLIST *pList, int idx);
char *KLIBCSzListPop(KLIBSZLIST *pList);
char *KLIBCSzListShift(KLIBSZLIST *pList);

int KLIBCSzListSet(KLIBSZLIST **ppList, int idx, const char *szText);
int KLIBCSzListFind(const KLIBSZLIST *pList, const char *szText);
int KLIBCSzListCaseFind(const KLIBSZLIST *pList, const char *szText);
void KLIBCSzListSort(KLIBSZLIST *pList, unsigned int mode);
KLIBSZLIST *KLIBCSzListOr(KLIBSZLIST **ppListA, const KLIBSZLIST *pListB, unsigned int flags);
KLIBSZLIST *KLIBCSzListExpand(KLIBSZLIST *pList);

/* List record: the block with offsets in place of pointers, 32-bit
 * big-endian words. Pack returns a malloc'ed block of cbAlloc bytes. */
void *KLIBCListDBPack(const KLIBSZLIST *pList, uint32_t cbAlloc);
KLIBSZLIST *KLIBCListDBUnpack(const void *pValue, size_t cbValue);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SZLIST_H */
