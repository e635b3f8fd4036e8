#include "kest/proc.h"

#include "kest/err.h"

int KLIBCProcArgEscape(const char *szIn, char *szOut, int cbOut)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szIn) || !KLIB_ARG_OK(KLIB_NULL != szOut)) {
        return -1;
    }
    if (cbOut < 1) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Every byte gets its own backslash: inside a shell word that makes each one
    // literal, whatever it is (quotes, $, backquotes, ;, blanks, glob characters).
    // A newline is the exception: after a backslash it continues the line and
    // vanishes, so it goes between single quotes instead.
    long cbLeft = cbOut;
    char *pOut = szOut;
    for (const char *p = szIn; *p != '\0'; ++p) {
        const long cbNeed = *p == '\n' ? 3 : 2;
        if (cbLeft < cbNeed + 1) {
            *pOut = '\0';
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        if (*p == '\n') {
            *pOut++ = '\'';
            *pOut++ = '\n';
            *pOut++ = '\'';
        } else {
            *pOut++ = '\\';
            *pOut++ = *p;
        }
        cbLeft -= cbNeed;
    }
    *pOut = '\0';
    return 0;
}
