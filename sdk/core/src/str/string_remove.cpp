/*
 * Deletes the first occurrence of szOld by replacing it with an empty text.
 */
#include "kest/str.h"

int KLIBCStrRemove(char *szText, const char *szOld, char *szOut, int cbOut)
{
    return KLIBCStrReplace(szText, szOld, "", szOut, cbOut);
}
