/*
 * Upper-cases UTF-8 text, handling pure ASCII byte by byte and sending the rest through UTF-16
 * with the shared locale. Both ways return the full byte length and leave an empty text when the
 * result and its NUL do not fit cbOut.
 */
#include <cstdint>

#include "unicode_internal.h"

int KLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut)
{
    if (nullptr == szIn || cbOut < 0 || (nullptr == szOut && cbOut > 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if ('\0' == szIn[0]) {
        KUCopyResult("", 0, szOut, cbOut);
        return 0;
    }
    // ASCII text (most account names) upper-cases letter for letter under
    // every supported locale's rules (none is Turkish or Azeri): no round
    // trip through UTF-16.
    size_t n = 0;
    while (szIn[n] != '\0' && static_cast<unsigned char>(szIn[n]) < 0x80) ++n;
    // The ASCII loop writes while it reads, so the buffers must be identical or fully apart; a
    // partial overlap takes the UTF-16 way. An szOut equal to szIn + n still overlaps the input's
    // NUL, hence the strict comparison.
    const bool fApart = szOut == nullptr || szOut == szIn || szOut + cbOut <= szIn || szIn + n < szOut;
    if (szIn[n] == '\0' && n < INT32_MAX && fApart) {
        // The name itself is not used here; the call makes an unsupported locale fail as it does
        // on the UTF-16 way.
        const char *szLocale = nullptr;
        if (1 != KLIBCUnicodeGetLocale(0, &szLocale))
            return -1;
        // The NUL needs room too: 5 letters take a cbOut of at least 6.
        if (n < static_cast<size_t>(cbOut)) {
            for (size_t i = 0; i < n; ++i) {
                const char c = szIn[i];
                szOut[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
            }
            szOut[n] = '\0';
        } else if (cbOut > 0) {
            szOut[0] = '\0';
        }
        return static_cast<int>(n);
    }
    KU16Buf u16;
    KU16Buf upper;
    int32_t cch16 = 0;
    int32_t cchUpper = 0;
    if (0 != KUtf8ToUtf16(szIn, u16, &cch16, KLIB_SRC, __LINE__) ||
        0 != KUpper16(u16.Get(), cch16, upper, &cchUpper, KLIB_SRC, __LINE__))
        return -1;
    // At most 3 bytes per UTF-16 unit.
    KUBuf<char, 384> u8;
    if (!u8.Reserve(3 * static_cast<size_t>(cchUpper) + 1)) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode e = U_ZERO_ERROR;
    int32_t cb = 0;
    u_strToUTF8(u8.Get(), static_cast<int32_t>(u8.Cap()), &cb, upper.Get(), cchUpper, &e);
    if (U_FAILURE(e)) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    // szOut is first written here, after szIn has been read in full, so the two may overlap.
    KUCopyResult(u8.Get(), static_cast<size_t>(cb), szOut, cbOut);
    return cb;
}
