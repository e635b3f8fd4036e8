/*
 * Escapes ':' as ";," and ';' as ";;", so the result holds no colon and KLIBCStrDecodeColon can
 * restore the text.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"

int KLIBCStrEncodeColon(const char *szText, char *szOut, size_t cbOut)
{
    if (szText == nullptr || szOut == nullptr || szOut == szText) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cch = 0;
    // Measures first, so a short buffer fails before anything is written: "a:b;c" counts 7 and
    // needs 8 bytes.
    for (const char *p = szText; *p != '\0'; ++p) cch += (*p == ':' || *p == ';') ? 2 : 1;
    if (cch + 1 > cbOut) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char *q = szOut;
    for (const char *p = szText; *p != '\0'; ++p) {
        if (*p == ':') {
            *q++ = ';';
            *q++ = ',';
        } else if (*p == ';') {
            *q++ = ';';
            *q++ = ';';
        } else {
            *q++ = *p;
        }
    }
    *q = '\0';
    return int(cch);
}
