/*
 * Copies a section name out of a line into the caller's buffer, cutting it to fit.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareParseSectionName(const char *szLine, char *szName, int cbName)
{
    if (szLine == nullptr || szName == nullptr || cbName <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szOpen = std::strchr(szLine, '[');
    const char *szText = szOpen != nullptr ? szOpen + 1 : szLine;
    size_t len = std::strlen(szText);
    if (len > size_t(cbName) - 1) len = size_t(cbName) - 1;
    std::memcpy(szName, szText, len);
    szName[len] = '\0';
    // Cutting at the last ']' keeps earlier ones: "[a]b]" gives "a]b".
    if (char *szClose = std::strrchr(szName, ']')) *szClose = '\0';
    return 0;
}
