/*
 * Undoes the escaping of KLIBCStrEncodeColon and returns the decoded length: "a;,b;;c" becomes
 * "a:b;c", length 5.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"

int KLIBCStrDecodeColon(const char *szText, char *szOut, size_t cbOut)
{
    if (szText == nullptr || szOut == nullptr || szOut == szText) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Decoding never lengthens the text, so room for the input is enough, and it is demanded even
    // when the result is shorter.
    if (std::strlen(szText) + 1 > cbOut) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char *q = szOut;
    for (const char *p = szText; *p != '\0'; ++p) {
        if (*p != ';') {
            *q++ = *p;
            continue;
        }
        // ";," is ':' and ";;" is ';'; anything else after ';' ends the text.
        if (p[1] == ',') *q++ = ':';
        else if (p[1] == ';') *q++ = ';';
        else break;
        // Skips the second character of the pair; the loop skips the first.
        ++p;
    }
    *q = '\0';
    return int(q - szOut);
}
