/*
 * Decodes Base64 text in groups of four characters, storing each output byte as soon as its
 * characters are known and counting down the unread text, so that only input consumed to its very
 * end counts as success.
 */
#include "kest/base64.h"

namespace {

// 0..63, or -1 for a byte outside the alphabet ('=' included).
int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

int KESTEncodingBase64Decode(const char *szText, size_t cchText, void *pOut, size_t *pcbOut)
{
    if (szText == nullptr || pOut == nullptr || pcbOut == nullptr) return 0;
    auto *out = static_cast<unsigned char *>(pOut);
    // *pcbOut is the room in pOut on entry and the number of bytes written on return, also when
    // the result is 0.
    size_t cap = *pcbOut, w = 0, rest = cchText;
    const char *p = szText;
    while (rest >= 2) {
        int v0 = ValueOf(p[0]), v1 = ValueOf(p[1]);
        if (v0 < 0 || v1 < 0 || w >= cap) break;
        out[w++] = (unsigned char)((v0 << 2) | (v1 >> 4));
        if (rest == 2) break;
        if (p[2] == '=') {
            // Padding only closes the last group, and "x=" needs a second '='.
            if (rest == 4 && p[3] == '=') rest = 0;
            break;
        }
        int v2 = ValueOf(p[2]);
        if (v2 < 0 || w >= cap) break;
        out[w++] = (unsigned char)(((v1 & 0xF) << 4) | (v2 >> 2));
        // Unpadded text keeps its bytes but leaves rest nonzero: "TWE" stores 2 bytes and returns
        // 0.
        if (rest == 3) break;
        if (p[3] == '=') {
            if (rest == 4) rest = 0;
            break;
        }
        int v3 = ValueOf(p[3]);
        if (v3 < 0 || w >= cap) break;
        out[w++] = (unsigned char)(((v2 & 0x3) << 6) | v3);
        rest -= 4;
        p += 4;
    }
    *pcbOut = w;
    return rest == 0 ? 1 : 0;
}
