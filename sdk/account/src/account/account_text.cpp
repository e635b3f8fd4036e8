/*
 * Parses and checks the text of the account files: ids, colon-separated lines, index headers, list
 * lines and names. The splitters return views into the caller's text, which must therefore outlive
 * them, and they report a malformed line just by returning false, while IdParse and UpperKey also
 * set the error record. Two scope guards stand beside them: EuidRoot holds effective uid 0 for a
 * scope, and ErrKeep brings the error record back at the end of one.
 */
#include <unistd.h>

#include <cstring>
#include <new>
#include <syslog.h>

#include "kestcore/text_control.h"
#include "account_internal.h"
#include "kest/err.h"
#include "kest/unicode.h"

bool kacct::IdParse(std::string_view text, uint32_t *id)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    // A minus wraps modulo 2^32, as in "-4294967295", which gives 1.
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + uint64_t(text[i] - '0');
        // Tested after each digit, so v is at most 4294967295 before the next step and the 64-bit
        // product cannot overflow, however many digits come.
        if (v > 0xFFFFFFFFu) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return false;
        }
    }
    *id = neg ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return true;
}

kacct::EuidRoot::EuidRoot() : saved_(geteuid())
{
    // switched_ stays false here, so the destructor leaves the uid alone.
    if (saved_ == 0) return;
    if (seteuid(0) != 0)
        syslog(LOG_ERR, "%s:%d Fail to seteuid(0).", KLIB_SRC, __LINE__);
    else
        switched_ = true;
}

kacct::EuidRoot::~EuidRoot()
{
    if (switched_ && seteuid(saved_) != 0)
        syslog(LOG_ERR, "%s:%d Fail to seteuid(%u).", KLIB_SRC, __LINE__, unsigned(saved_));
}

std::string_view kacct::LineCut(std::string_view line)
{
    // The "\n" must go first, since it hides the "\r" of a CR LF end.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // A file written with CR LF line ends: the CR is no part of the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool kacct::PasswdLineSplit(std::string_view line, std::string_view *name, std::string_view *uidText)
{
    // The uid needs a colon after it: "bob:x:1026:100" gives "bob" and "1026", but "bob:x:1026" is
    // refused.
    size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) return false;
    size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    size_t c3 = line.find(':', c2 + 1);
    if (c3 == std::string_view::npos) return false;
    *name = line.substr(0, c1);
    *uidText = line.substr(c2 + 1, c3 - c2 - 1);
    return true;
}

bool kacct::IndexNumber(std::string_view rest, long *n, bool *pfEnded)
{
    size_t i = 0;
    bool neg = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) neg = rest[i++] == '-';
    size_t digits = i;
    long v = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        // Leading zeros aside, nine digits pass and a tenth is refused, so 999999999 is the
        // largest result and a 32-bit long cannot overflow.
        if (v > 99999999) return false;  // far outside any id range; the result stays within 1e9
        v = v * 10 + (rest[i] - '0');
    }
    if (i == digits) return false;
    *n = neg ? -v : v;
    *pfEnded = i < rest.size() && rest[i] == '$';
    return true;
}

bool kacct::UidIndexParse(std::string_view line, long *n)
{
    static constexpr std::string_view kMarker = "#$_@UID__INDEX@_$";
    size_t at = line.find(kMarker);
    bool ended = false;
    // The marker may stand anywhere in the line. When the closing '$' is missing, *n has been set
    // although the result is false.
    return at != std::string_view::npos && IndexNumber(line.substr(at + kMarker.size()), n, &ended) && ended;
}

bool kacct::KeyedLineSplit(std::string_view line, std::string_view *key)
{
    size_t c = line.find(':');
    if (c == std::string_view::npos) return false;
    *key = line.substr(0, c);
    return true;
}

bool kacct::ListLineName(std::string_view line, std::string_view *name)
{
    line = LineCut(line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t c = line.rfind(':');
    // Cutting at the last colon and then refusing any other means "DOM:5" gives "DOM", while
    // "a:b:5" is refused.
    std::string_view n = c == std::string_view::npos ? line : line.substr(0, c);
    if (n.empty() || n.find(':') != std::string_view::npos || ktext::HasControl(n)) return false;
    *name = n;
    return true;
}

bool kacct::Utf8Valid(const char *sz)
{
    auto s = reinterpret_cast<const unsigned char *>(sz);
    while (*s) {
        unsigned c = *s;
        // n is the number of continuation bytes the lead byte announces; -1 is a stray
        // continuation byte or a lead of 0xF8 and above.
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) return false;
        uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i <= n; ++i) {
            // The closing NUL is no continuation byte, so a sequence cut short ends here before
            // anything past the string is read.
            if ((s[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // The smallest code point for each n, which catches overlong forms: C0 80 decodes to 0,
        // below 0x80. A valid E2 82 AC has n = 2 and gives 0x20AC.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        s += n + 1;
    }
    return true;
}

bool kacct::NameShapeOk(const char *szName, int *pcChars)
{
    if (szName == nullptr || *szName == '\0') return false;
    size_t len = std::strlen(szName);
    if (szName[0] == ' ' || szName[0] == '-' || szName[len - 1] == ' ') return false;
    if (!Utf8Valid(szName) || ktext::HasControl(szName)) return false;
    for (const char *p = szName; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up can pass here because Utf8Valid has already checked the sequences
        // they belong to.
        if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == ' ')
            continue;
        return false;
    }
    *pcChars = KLIBCUnicodeUTF8StrCountChar(szName);
    return true;
}

void kacct::CommaSplit(std::string_view text, bool fTrim, std::vector<std::string_view> *out)
{
    out->clear();
    for (;;) {
        // Empty entries are kept: "a,,b" gives three items, and an empty text gives one empty
        // item.
        size_t c = text.find(',');
        std::string_view item = text.substr(0, c);
        if (fTrim) {
            size_t b = item.find_first_not_of(" \t");
            item = b == std::string_view::npos ? std::string_view() : item.substr(b, item.find_last_not_of(" \t") - b + 1);
        }
        out->push_back(item);
        if (c == std::string_view::npos) break;
        text.remove_prefix(c + 1);
    }
}

bool kacct::UpperKey(const char *szName, std::string *key, size_t cb)
{
    try {
        // The string itself is the output buffer: cb bytes first, cut to the real length on
        // success. After a failure its content is not a usable key.
        key->assign(cb, '\0');
        int n = KLIBCUnicodeUTF8StrUpper(szName, key->data(), int(cb));
        // A length of exactly cb is refused too, so a key is at most cb - 1 bytes long.
        if (n < 0 || size_t(n) >= cb) {
            if (n >= 0) KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return false;
        }
        key->resize(size_t(n));
        return true;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
}

// Locals are destroyed in reverse order, so a guard declared before other objects restores the
// record after their destructors have run.
kacct::ErrKeep::ErrKeep() : code_(KLIBCErrGet()), file_(KLIBCErrGetFile()), line_(KLIBCErrGetLine()) {}

kacct::ErrKeep::~ErrKeep()
{
    KLIBCErrSet(code_, file_, line_);
}
