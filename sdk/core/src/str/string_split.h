// Cutting a text into pieces for KLIBCStrSep and KLIBCStrTok.
#pragma once
#include <cstring>

#include "kest/err.h"
#include "kest/szlist.h"
#include "string_dup.h"

namespace strsplit {

inline int Split(const char *szText, const char *szDelim, KLIBSZLIST **ppList, bool fKeepEmpty)
{
    if (szText == nullptr || szDelim == nullptr || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A copy: the text may live in the list, which moves when it grows.
    strutil::HeapText copy(szText);
    if (copy.get() == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int n = 0;
    char *pNext = copy.get();
    while (pNext != nullptr) {
        char *szPiece = pNext;
        char *pDelim = std::strpbrk(szPiece, szDelim);
        if (pDelim != nullptr) {
            *pDelim = '\0';
            pNext = pDelim + 1;
        } else {
            pNext = nullptr;
        }
        if (!fKeepEmpty && *szPiece == '\0') continue;
        if (KLIBCSzListPush(ppList, szPiece) < 0) return -1;
        ++n;
    }
    return n;
}

} // namespace strsplit
