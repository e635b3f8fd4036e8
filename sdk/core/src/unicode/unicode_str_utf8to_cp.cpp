/*
 * Converts UTF-8 text to a code page by way of UTF-16 and returns the full byte length, even when
 * the caller's buffer is too small and gets an empty text.
 */
#include <unicode/ucnv.h>

#include "unicode_internal.h"

int KLIBCUnicodeStrUTF8ToCP(int id, const char *szIn, char *szOut, int cbOut)
{
    if (nullptr == szIn || cbOut < 0 || (nullptr == szOut && cbOut > 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // UTF-8 output is a plain copy, so invalid sequences are not detected on this path.
    if (KLIB_CP_UTF8 == id) {
        size_t cb = strlen(szIn);
        if (cb > INT32_MAX) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        KUCopyResult(szIn, cb, szOut, cbOut);
        return static_cast<int>(cb);
    }
    UConverter *pConv = KLIBCUnicodeOpenConvertor(id);
    if (nullptr == pConv)
        return -1;
    KU16Buf u16;
    int32_t cch16 = 0;
    if (0 != KUtf8ToUtf16(szIn, u16, &cch16, KLIB_SRC, __LINE__))
        return -1;
    KUBuf<char, 512> cp;
    if (!cp.Reserve(static_cast<size_t>(ucnv_getMaxCharSize(pConv)) * static_cast<size_t>(cch16) + 1)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode e = U_ZERO_ERROR;
    int32_t cb = ucnv_fromUChars(pConv, cp.Get(), static_cast<int32_t>(cp.Cap()), u16.Get(), cch16, &e);
    if (U_FAILURE(e)) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    // cb excludes the NUL: a 5-byte result with cbOut 5 leaves an empty text and still returns 5.
    KUCopyResult(cp.Get(), static_cast<size_t>(cb), szOut, cbOut);
    return cb;
}
