/*
 * Splits at any character of szDelim and drops empty pieces: "a,,b" at "," pushes "a" and "b" and
 * returns 2.
 */
#include "kest/str.h"
#include "string_split.h"

int KLIBCStrTok(const char *szText, const char *szDelim, KLIBSZLIST **ppList)
{
    return strsplit::Split(szText, szDelim, ppList, false);
}
