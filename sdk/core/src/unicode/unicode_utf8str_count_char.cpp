/*
 * Counts code points, not bytes or UTF-16 units: a surrogate pair counts once, a combining mark
 * separately.
 */
#include "unicode_internal.h"

int KLIBCUnicodeUTF8StrCountChar(const char *szText)
{
    if (nullptr == szText) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KU16Buf u16;
    int32_t cch = 0;
    if (0 != KUtf8ToUtf16(szText, u16, &cch, KLIB_SRC, __LINE__))
        return -1;
    return u_countChar32(u16.Get(), cch);
}
