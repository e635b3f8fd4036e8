#include <syslog.h>

#include <cstring>

#include "kest/err.h"
#include "kest/smbhash.h"
#include "smb_md4.h"

namespace {
constexpr int kMaxUnits = 127;

// Decodes one UTF-8 character at p into its code point and length; false for
// anything but a well-formed 1 to 4 byte sequence.
bool DecodeUtf8(const unsigned char *p, uint32_t *pcp, int *pcb)
{
    unsigned char c = p[0];
    if (c < 0x80) {
        *pcp = c;
        *pcb = 1;
        return true;
    }
    int n;
    uint32_t cp;
    if (0xC0 == (c & 0xE0)) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (0xE0 == (c & 0xF0)) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (0xF0 == (c & 0xF8)) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return false;
    }
    for (int i = 1; i < n; ++i) {
        if (0x80 != (p[i] & 0xC0))
            return false;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (4 == n && (cp < 0x10000u || cp > 0x10FFFFu))
        return false;
    *pcp = cp;
    *pcb = n;
    return true;
}
}  // namespace

int KESTEncodingSmbMd4Hash(const char *szPassword, unsigned char *pbOut, int cbOut)
{
    if (nullptr == szPassword || nullptr == pbOut) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (cbOut < KEST_SMB_HASH_LEN) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // UTF-16LE, at most 127 units; characters beyond the Basic Multilingual
    // Plane become surrogate pairs, as Windows hashes them.
    uint8_t units[2 * kMaxUnits];
    int cUnits = 0;
    int cChars = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(szPassword);
    while ('\0' != *p) {
        uint32_t cp = 0;
        int cb = 0;
        if (!DecodeUtf8(p, &cp, &cb)) {
            // The position only: the password never goes to the log.
            syslog(LOG_ERR, "%s:%d Bad UTF-8 character after [%d]-th character of string", KLIB_SRC,
                   __LINE__, cChars);
            break;
        }
        uint16_t w[2];
        int cw = 1;
        if (cp >= 0x10000u) {
            cp -= 0x10000u;
            w[0] = uint16_t(0xD800u | (cp >> 10));
            w[1] = uint16_t(0xDC00u | (cp & 0x3FFu));
            cw = 2;
        } else {
            w[0] = uint16_t(cp);
        }
        if (cUnits + cw > kMaxUnits)
            break;  // never split a surrogate pair at the limit
        for (int i = 0; i < cw; ++i) {
            units[2 * cUnits] = uint8_t(w[i]);
            units[2 * cUnits + 1] = uint8_t(w[i] >> 8);
            ++cUnits;
        }
        ++cChars;
        p += cb;
    }
    ksmb::Md4Digest(units, 2 * static_cast<size_t>(cUnits), pbOut);
    explicit_bzero(units, sizeof(units));
    return 0;
}
