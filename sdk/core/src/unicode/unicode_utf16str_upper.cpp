/*
 * Upper-cases NUL-terminated UTF-16 text into the caller's buffer and enlarges that buffer when
 * the result does not fit. *ppwszOut must come from malloc, and the caller must go on with the
 * pointer as it stands after the call.
 */
#include <cstdlib>

#include "unicode_internal.h"

int KLIBCUnicodeUTF16StrUpper(const UChar *wszIn, UChar **ppwszOut, int cchOut)
{
    if (nullptr == wszIn || nullptr == ppwszOut || nullptr == *ppwszOut || cchOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szLocale = nullptr;
    if (1 != KLIBCUnicodeGetLocale(0, &szLocale))
        return -1;
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = u_strToUpper(*ppwszOut, cchOut, wszIn, -1, szLocale, &e);
    // ICU also succeeds when n equals cchOut, but then writes no NUL.
    if (U_SUCCESS(e) && n < cchOut)
        return n;
    if (U_FAILURE(e) && U_BUFFER_OVERFLOW_ERROR != e) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    // Too small (or no room for the NUL): grow to the length + 1 and again.
    UChar *p = static_cast<UChar *>(realloc(*ppwszOut, (static_cast<size_t>(n) + 1) * sizeof(UChar)));
    // The old buffer survives a failed realloc and still belongs to the caller through *ppwszOut.
    if (nullptr == p) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppwszOut = p;
    // ICU calls return at once when entered with a failure code, so the overflow must be cleared.
    e = U_ZERO_ERROR;
    n = u_strToUpper(*ppwszOut, n + 1, wszIn, -1, szLocale, &e);
    if (U_FAILURE(e)) {
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    return n;
}
