/*
 * Encodes cbIn bytes with the stop-at-NUL flag off, for binary input.
 */
#include "kest/base64.h"

char *SzBase64EncodeOneLine(const void *pIn, uint32_t cbIn)
{
    return SzBase64EncodeStatic(pIn, cbIn, 0);
}
