/*
 * Encodes bytes as padded Base64 in two passes: the first counts the three-byte groups, so that
 * the room is checked before the second writes any characters.
 */
#include <cstring>

#include "kest/base64.h"
#include "kest/err.h"

int KESTEncodingBase64Encode(const void *pIn, uint32_t cbIn, char *szOut, uint64_t cbOut, int fStopAtNul)
{
    if (pIn == nullptr || szOut == nullptr) return 0;
    const auto *in = static_cast<const unsigned char *>(pIn);
    // This zeroing also ends the string, since the writing loop stores no NUL.
    std::memset(szOut, 0, cbOut);
    uint64_t nGroups = 0;
    for (uint64_t i = 0; i < cbIn; i += 3, ++nGroups)
        if (fStopAtNul && in[i] == 0) break;
    // A cut encoding would decode to other data: refuse it instead.
    if (4 * nGroups + 1 > cbOut) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    char *q = szOut;
    for (uint64_t g = 0; g < nGroups; ++g) {
        uint64_t i = 3 * g;
        // With 4 input bytes there are 2 groups, the last with cb 1 and ending in "==".
        uint64_t cb = cbIn - i < 3 ? cbIn - i : 3;
        unsigned b0 = in[i], b1 = cb > 1 ? in[i + 1] : 0, b2 = cb > 2 ? in[i + 2] : 0;
        q[0] = Base64ValueToChar(int(b0 >> 2));
        q[1] = Base64ValueToChar(int(((b0 & 0x3) << 4) | (b1 >> 4)));
        q[2] = cb > 1 ? Base64ValueToChar(int(((b1 & 0xF) << 2) | (b2 >> 6))) : '=';
        q[3] = cb > 2 ? Base64ValueToChar(int(b2 & 0x3F)) : '=';
        q += 4;
    }
    return 1;
}
