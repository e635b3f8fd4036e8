// Trimming shared by KLIBCStrTrimSpace and its size-checked form.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kest/err.h"

namespace strtrim {

// A fixed set, independent of the locale; vertical tab and form feed are not blanks here.
inline bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// cbOut: size of szOut when known, SIZE_MAX otherwise.
inline int Trim(char *szText, char *szOut, size_t cbOut)
{
    if (szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cch = std::strlen(szText);
    // An output starting inside the text, past its first character, is refused; the start itself
    // means in place.
    if (szOut != nullptr && szOut > szText && szOut <= szText + cch) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *pDst = szOut != nullptr ? szOut : szText;
    char *pBeg = szText;
    while (IsBlank(*pBeg)) ++pBeg;
    if (*pBeg == '\0') {
        *pDst = '\0';
        return 0;
    }
    // The scan needs no lower bound, because a non-blank character is known to exist.
    char *pEnd = szText + cch - 1;
    while (IsBlank(*pEnd)) --pEnd;
    // Removes one pair of quotes and keeps the blanks inside them. The first test leaves a lone
    // quote alone, where both pointers meet on the same character.
    if (pEnd > pBeg && *pBeg == '"' && *pEnd == '"') {
        ++pBeg;
        --pEnd;
    }
    size_t len = size_t(pEnd + 1 - pBeg);
    assert(pDst == szText || cbOut == SIZE_MAX || len + 1 <= cbOut);
    (void)cbOut;
    // memmove, because in-place trimming shifts the text over itself.
    std::memmove(pDst, pBeg, len);
    pDst[len] = '\0';
    return int(len);
}

} // namespace strtrim
