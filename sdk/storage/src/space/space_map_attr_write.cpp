/*
 * Writes attributes and empty elements of the space map as XML. MapAttrWrite takes its text
 * through MapXmlCharLen one character at a time, so that a stray byte in a value cannot make the
 * document malformed.
 */
#include <cinttypes>
#include <cstdio>
#include <string>

#include "space_internal.h"

namespace {

// Length of the UTF-8 sequence at p that is an XML character, or 0.
size_t MapXmlCharLen(const unsigned char *p)
{
    unsigned char c = p[0];
    // Tab and line breaks are refused too: XML allows them, but a parser reads raw ones in an
    // attribute as spaces.
    if (c < 0x80)
        return c >= 0x20 ? 1 : 0;
    size_t n;
    uint32_t cp;
    // 80 to BF only continue a sequence, and C0 and C1 could only start overlong ones, so none of
    // them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) // also stops at the terminating NUL
            return 0;
        // Each step adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0; // overlong or beyond Unicode
    // Surrogates and these two code points are outside XML's character range.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return n;
}

}  // namespace

namespace kspace {

bool MapAttrWrite(FILE *pStream, const char *szName, const char *szValue)
{
    std::string out;
    out.reserve(32);
    out += ' ';
    out += szName;
    out += "=\"";
    const auto *p = reinterpret_cast<const unsigned char *>(szValue != nullptr ? szValue : "");
    while (*p != '\0') {
        size_t n = MapXmlCharLen(p);
        if (n == 0) {
            out += '?';
            ++p;
            continue;
        }
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(reinterpret_cast<const char *>(p), n); break;
        }
        p += n;
    }
    out += '"';
    return fwrite(out.data(), 1, out.size(), pStream) == out.size();
}

bool MapAttrWriteU64(FILE *pStream, const char *szName, uint64_t value)
{
    return fprintf(pStream, " %s=\"%" PRIu64 "\"", szName, value) > 0;
}

}  // namespace kspace

namespace kspace {

// Write results are dropped here; the stream's error flag stays set, so one ferror at the end
// still finds a failure.
void MapLeafWrite(FILE *pStream, int tabs, const char *szTag, const char *szPath, const char *szDevPath)
{
    SpaceMapIndentWrite(pStream, tabs);
    fprintf(pStream, "<%s", szTag);
    MapAttrWrite(pStream, "path", szPath);
    MapAttrWrite(pStream, "dev_path", szDevPath);
    fputs(">\n", pStream);
    SpaceMapIndentWrite(pStream, tabs);
    fprintf(pStream, "</%s>\n", szTag);
}

}  // namespace kspace
