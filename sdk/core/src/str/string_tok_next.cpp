/*
 * Returns the next non-empty piece of a text, keeping its position in the caller's cursor and
 * writing terminators into the text itself. "a,,b" gives "a", "b", then null.
 */
#include <cstring>

#include "kest/str.h"

char *KLIBCStrTokNext(char **ppszCursor, const char *szDelim)
{
    if (ppszCursor == nullptr || szDelim == nullptr) return nullptr;
    while (*ppszCursor != nullptr) {
        char *szPiece = *ppszCursor;
        char *pDelim = std::strpbrk(szPiece, szDelim);
        if (pDelim != nullptr) {
            *pDelim = '\0';
            *ppszCursor = pDelim + 1;
        } else {
            *ppszCursor = nullptr;
        }
        if (*szPiece != '\0') return szPiece;
    }
    return nullptr;
}
