/* Small text and memory helpers: trimming, splitting, replacing, colon
 * escaping, joining, heap formatting and buffer growth. */
#ifndef KEST_STR_H
#define KEST_STR_H

#include <stddef.h>
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KLIB_PRINTF_(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KLIB_PRINTF_(fmt, args)
#endif

/* szOut NULL or szText trims in place; otherwise szOut must hold the
 * trimmed text and its NUL (at most strlen(szText) + 1 bytes). */
int KLIBCStrTrimSpace(char *szText, char *szOut);
/* Same, with the output size known (SIZE_MAX: unknown); debug builds assert that it fits. */
int KLIBCStrTrimSpaceChk(char *szText, char *szOut, size_t cbOut);
#if !defined(NDEBUG) && defined(__GNUC__) && !defined(KLIB_STR_NO_TRIM_CHECK)
#define KLIBCStrTrimSpace(szText, szOut) \
    KLIBCStrTrimSpaceChk((szText), (szOut), __builtin_object_size((szOut), 1))
#endif

int KLIBCStrSep(const char *szText, const char *szDelim, KLIBSZLIST **ppList);
int KLIBCStrTok(const char *szText, const char *szDelim, KLIBSZLIST **ppList);
char *KLIBCStrTokNext(char **ppszCursor, const char *szDelim);
int KLIBCStrSepPair(const char *szLine, KLIBSZLIST **ppList);

int KLIBCStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbOut);
int KLIBCStrRemove(char *szText, const char *szOld, char *szOut, int cbOut);
/* reserved: ignored, callers pass 0 */
char *KLIBCStrCaseLower(char *szText, int reserved, char *szOut, size_t cbOut);

int KLIBCStrEncodeColon(const char *szText, char *szOut, size_t cbOut);
int KLIBCStrDecodeColon(const char *szText, char *szOut, size_t cbOut);

/* Heap texts, freed with KLIBCStrFree. KLIBCStrSet reuses szBuf (size in
 * *pcbAlloc) or starts a 256-byte one; it returns the buffer holding the
 * text, moved when it grew. A formatting or allocation failure frees the
 * buffer and returns NULL; bad arguments return szBuf untouched. */
char *KLIBCStrGet(const char *format, ...) KLIB_PRINTF_(1, 2);
char *KLIBCStrSet(char *szBuf, size_t *pcbAlloc, size_t *pcchText, const char *format, ...)
    KLIB_PRINTF_(4, 5);
void KLIBCStrFree(char *szText);

int KLIBStrJoin(const char *const *rgszItems, int cItems, const char *szSep, char **ppszBuf,
                size_t *pcbBuf);

/* Makes *ppData hold at least cbNeed bytes (a new buffer is zeroed). When
 * growing fails the old buffer is freed and *ppData becomes NULL. */
int KLIBCCheckAndRealloc(char **ppData, size_t *pcbAlloc, size_t cbNeed);
/* realloc that frees the old block when it fails or when cb is 0. */
void *reallocf(void *ptr, size_t cb);

#ifdef __cplusplus
}
#endif

#endif /* KEST_STR_H */
