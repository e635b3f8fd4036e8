/*
 * Passes fStopAtNul as 1, for text that may end before cbText.
 */
#include "kest/base64.h"

char *SzBase64EncodeOneLineStr(const char *szText, uint32_t cbText)
{
    return SzBase64EncodeStatic(szText, cbText, 1);
}
