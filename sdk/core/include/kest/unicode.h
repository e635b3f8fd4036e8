/* Unicode helpers over ICU: upper-casing, counting and case-insensitive
 * comparison of UTF-8 text, and conversion to the configured code pages. */
#ifndef KEST_UNICODE_H
#define KEST_UNICODE_H

#include <unicode/umachine.h> /* UChar */

#ifdef __cplusplus
extern "C" {
#endif

struct UConverter;
struct UCollator;

/* Converter ids (KLIBCUnicodeOpenConvertor, KLIBCUnicodeStrUTF8ToCP). */
#define KLIB_CP_UTF8   0
#define KLIB_CP_UTF16  1
#define KLIB_CP_COUNT  36

/* Selectors of KLIBCUnicodeCodepageValueParse. */
#define KLIB_CP_SEL_WIN      1 /* Windows code page */
#define KLIB_CP_SEL_WIN2     2 /* second (DOS) code page */
#define KLIB_CP_SEL_MAC      3 /* Mac code page matching the Windows one */
#define KLIB_CP_SEL_MEDIA    4 /* as 1, for the media service */

int KLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut);
int KLIBCUnicodeUTF16StrUpper(const UChar *wszIn, UChar **ppwszOut, int cchOut);
int KLIBCUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);
int KLIBCUnicodeUTF8StrCountChar(const char *szText);
int KLIBCUnicodeStrUTF8ToCP(int id, const char *szIn, char *szOut, int cbOut);
int KLIBCUnicodeCodepageValueParse(int selector, const char *szCode);
struct UConverter *KLIBCUnicodeOpenConvertor(int id);
struct UCollator *KLIBCUnicodeOpenCollator(void);
int KLIBCUnicodeGetLocale(int fForce, const char **pszLocale);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UNICODE_H */
