#include <cstdint>
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"
#include "string_dup.h"

int KLIBCStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbOut)
{
    if (szText == nullptr || szOld == nullptr || szNew == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cchText = std::strlen(szText), cchOld = std::strlen(szOld), cchNew = std::strlen(szNew);
    // The size is checked before searching, so a buffer one byte short fails
    // even when there is nothing to replace.
    if (int64_t(cbOut) < int64_t(cchText) - int64_t(cchOld) + int64_t(cchNew) + 1) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char *pHit = std::strstr(szText, szOld);
    if (pHit == nullptr) return 0;
    size_t cchHead = size_t(pHit - szText);
    const char *pTail = pHit + cchOld;
    size_t cchTail = cchText - cchHead - cchOld;

    if (szOut != nullptr && szOut != szText) {
        std::memmove(szOut, szText, cchHead);
        std::memmove(szOut + cchHead + cchNew, pTail, cchTail + 1);
        std::memmove(szOut + cchHead, szNew, cchNew);
        return 1;
    }
    // In place: the new text may itself lie in the buffer that is rewritten.
    auto b = reinterpret_cast<uintptr_t>(szText), n = reinterpret_cast<uintptr_t>(szNew);
    bool fOverlap = n >= b && n < b + size_t(cbOut);
    strutil::HeapText newCopy(fOverlap ? szNew : nullptr);
    if (fOverlap) {
        if (newCopy.get() == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        szNew = newCopy.get();
    }
    std::memmove(pHit + cchNew, pTail, cchTail + 1);
    std::memcpy(pHit, szNew, cchNew);
    return 1;
}
