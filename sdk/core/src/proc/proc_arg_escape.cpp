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
    long cbLeft = cbOut;
    char *pOut = szOut;
    for (const char *p = szIn; *p != '\0'; ++p) {
        if (cbLeft < 3) {
            *pOut = '\0';
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        *pOut++ = '\\';
        *pOut++ = *p;
        cbLeft -= 2;
    }
    *pOut = '\0';
    return 0;
}
