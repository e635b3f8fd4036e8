/*
 * Compares two UTF-8 texts without regard to case: both become upper-case UTF-16, which the shared
 * collator orders as -1, 0 or 1. A result of -2 means they could not be compared, so callers must
 * test for it before taking a negative value as less.
 */
#include <unicode/ucol.h>

#include "unicode_internal.h"

int KLIBCUnicodeUTF8StrCaseCmp(const char *szA, const char *szB)
{
    if (nullptr == szA || nullptr == szB) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -2;
    }
    UCollator *pColl = KLIBCUnicodeOpenCollator();
    if (nullptr == pColl)
        return -2;
    KU16Buf a16, b16, aUp, bUp;
    int32_t cchA = 0, cchB = 0, cchAUp = 0, cchBUp = 0;
    // The chain stops at the first failure, so no step reads a buffer that was not filled.
    if (0 != KUtf8ToUtf16(szA, a16, &cchA, KLIB_SRC, __LINE__) ||
        0 != KUtf8ToUtf16(szB, b16, &cchB, KLIB_SRC, __LINE__) ||
        0 != KUpper16(a16.Get(), cchA, aUp, &cchAUp, KLIB_SRC, __LINE__) ||
        0 != KUpper16(b16.Get(), cchB, bUp, &cchBUp, KLIB_SRC, __LINE__))
        return -2;
    switch (ucol_strcoll(pColl, aUp.Get(), cchAUp, bUp.Get(), cchBUp)) {
    case UCOL_LESS:
        return -1;
    case UCOL_GREATER:
        return 1;
    default:
        return 0;
    }
}
