/*
 * Helpers around an HTTP exchange: they read the status from response headers, pick the first
 * useful line of a reply, percent-encode text and put values into a URL template. UrlEncodeText
 * builds on UrlEncode but lets the separator through untouched.
 */
#include "notify_internal.h"

namespace knotify {

bool HttpStatus(std::string_view headers, int *status, std::string *rest)
{
    bool any = false;
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t nl = headers.find('\n', pos);
        std::string_view line = headers.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? headers.size() : nl + 1;
        if (!line.starts_with("HTTP/")) continue;
        // protocol, blanks, status
        size_t end1 = line.find_first_of(" \t\r");
        size_t begin2 = end1 == std::string_view::npos ? end1 : line.find_first_not_of(" \t\r", end1);
        if (begin2 == std::string_view::npos) {
            // A status line without a status ends the search; the caller gets what follows the
            // protocol, if anything.
            rest->assign(end1 == std::string_view::npos ? std::string_view() : line.substr(end1));
            return false;
        }
        int value = 0;
        // The bound stops the number at 99999 at most, so a long run of digits cannot overflow.
        for (size_t i = begin2; i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 10000; ++i)
            value = value * 10 + (line[i] - '0');
        any = true;
        *status = value;
        // A final response ends the search; an interim one (100 Continue) does not.
        if (value < 100 || value >= 200) return true;
    }
    // When only interim responses came, the last one's status stands and the result is true.
    if (!any) rest->clear();
    return any;
}

bool ReplyLine(std::string_view out, size_t cb, std::string *reply)
{
    // With cb 1 the pieces below would be empty and the loop would never advance.
    if (cb < 2) return false;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        size_t len = (nl == std::string_view::npos ? out.size() : nl + 1) - pos;
        // fgets hands out at most cb - 1 bytes of a line at a time.
        std::string_view piece = out.substr(pos, std::min(len, cb - 1));
        pos += piece.size();
        // Only a bare newline is skipped; "\r\n" is returned as a line.
        if (piece != "\n") {
            reply->assign(piece);
            return true;
        }
    }
    return false;
}

std::string UrlEncode(std::string_view s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Unsigned, so that c >> 4 is an index from 0 to 15; a blank, 0x20, becomes "%20".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string UrlEncodeText(std::string_view text, std::string_view sep)
{
    // An empty separator would be found at pos each time and the loop would not end.
    if (sep.empty()) return UrlEncode(text);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(sep, pos);
        out += UrlEncode(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
        if (at == std::string_view::npos) break;
        // With "+" as separator, "a+b c" gives "a+b%20c".
        out += sep;
        pos = at + sep.size();
    }
    return out;
}

bool ReplaceFirst(std::string *url, std::string_view placeholder, std::string_view value)
{
    size_t at = url->find(placeholder);
    // The placeholder was found, so the subtraction cannot wrap; a result over the limit leaves
    // the URL unchanged.
    if (at == std::string::npos || url->size() - placeholder.size() + value.size() > kSmsUrlMax) return false;
    url->replace(at, placeholder.size(), value);
    return true;
}

} // namespace knotify
