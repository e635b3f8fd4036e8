#include <unistd.h>

#include <cstring>
#include <new>
#include <syslog.h>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/unicode.h"

bool kacct::IdParse(std::string_view text, uint32_t *id)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + uint64_t(text[i] - '0');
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
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

bool kacct::PasswdLineSplit(std::string_view line, std::string_view *name, std::string_view *uidText)
{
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

bool kacct::UidIndexParse(std::string_view line, long *n)
{
    static constexpr std::string_view kMarker = "#$_@UID__INDEX@_$";
    size_t at = line.find(kMarker);
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + kMarker.size());
    size_t i = 0;
    bool neg = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) neg = rest[i++] == '-';
    size_t digits = i;
    long v = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        if (v > 100000000) return false;  // far outside any uid range
        v = v * 10 + (rest[i] - '0');
    }
    if (i == digits || i >= rest.size() || rest[i] != '$') return false;
    *n = neg ? -v : v;
    return true;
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
    std::string_view n = c == std::string_view::npos ? line : line.substr(0, c);
    if (n.empty()) return false;
    for (unsigned char ch : n)
        if (ch == ':' || ch < 0x20 || ch == 0x7F) return false;
    *name = n;
    return true;
}

bool kacct::UpperKey(const char *szName, std::string *key, size_t cb)
{
    try {
        key->assign(cb, '\0');
        int n = KLIBCUnicodeUTF8StrUpper(szName, key->data(), int(cb));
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

kacct::ErrKeep::ErrKeep() : code_(KLIBCErrGet()), file_(KLIBCErrGetFile()), line_(KLIBCErrGetLine()) {}

kacct::ErrKeep::~ErrKeep()
{
    KLIBCErrSet(code_, file_, line_);
}
