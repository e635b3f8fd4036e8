/*
 * Lowercases ASCII letters into szOut, or in place when szOut is null, and returns the buffer
 * written.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"

char *KLIBCStrCaseLower(char *szText, int reserved, char *szOut, size_t cbOut)
{
    (void)reserved;
    if (szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    size_t cch = std::strlen(szText);
    // The size is checked for in-place use too, so cbOut must cover the text and its terminator
    // either way.
    if (cch + 1 > cbOut) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    char *pDst = szOut != nullptr ? szOut : szText;
    // C-locale table: only 'A' to 'Z' change, whatever the process locale is.
    for (size_t i = 0; i <= cch; ++i) {
        char c = szText[i];
        pDst[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return pDst;
}
