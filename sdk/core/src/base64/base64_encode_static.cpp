/*
 * Encodes into one static buffer, so a result lasts until the next call and must not be freed.
 */
#include "kest/base64.h"

char *SzBase64EncodeStatic(const void *pIn, uint32_t cbIn, int fStopAtNul)
{
    static char s_szBuf[KEST_BASE64_STATIC_SIZE];
    if (pIn == nullptr) return nullptr;
    if (!KESTEncodingBase64Encode(pIn, cbIn, s_szBuf, sizeof s_szBuf, fStopAtNul)) return nullptr;
    return s_szBuf;
}
