/*
 * Escapes text for JSON strings and for form values, builds the JSON object of an event from its
 * tags, and picks the sending interval out of a reply. EventContent passes each value, and each
 * member name it derives from a key, through JsonText.
 */
#include <cstdio>
#include <cstring>

#include "notify_internal.h"

namespace knotify {

std::string JsonText(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    // Unsigned, or the bytes of UTF-8 text from 0x80 up could compare as negative and be escaped
    // as control characters.
    for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else out += char(c);
    }
    return out;
}

std::string FormText(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        // '%' is escaped as well, so an "%26" already in the text survives decoding as it is.
        if (c == '%') out += "%25";
        else if (c == '&') out += "%26";
        else if (c == '+') out += "%2B";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

std::string MemberName(std::string_view key)
{
    if (key.size() >= 2 && key.front() == '%') {
        // "%HOST%" gives "HOST", while "%HOST" has no second '%' and stays whole.
        size_t last = key.rfind('%');
        if (last > 0) return std::string(key.substr(1, last - 1));
    }
    return std::string(key);
}

std::string EventContent(std::string_view head, const TagList &tags, const TagList &extra)
{
    // Each tag brings its own leading comma, so head must hold at least one complete member,
    // without braces.
    std::string out = "{" + std::string(head);
    for (const auto &[k, v] : tags) out += ",\"" + JsonText(MemberName(k)) + "\":\"" + JsonText(v) + "\"";
    if (!extra.empty()) {
        out += ",\"extra_data\":{";
        bool first = true;
        for (const auto &[k, v] : extra) {
            out += (first ? "\"" : ",\"") + JsonText(k) + "\":\"" + JsonText(v) + "\"";
            first = false;
        }
        out += "}";
    }
    return out + "}";
}

bool SendingInterval(std::string_view reply, std::string *out)
{
    // As a tokenizer splits it: the first piece ends at ':', the second at '}'.
    size_t a = reply.find_first_not_of(':');
    if (a == std::string_view::npos) return false;
    size_t colon = reply.find(':', a);
    if (colon == std::string_view::npos) return false;
    size_t b = reply.find_first_not_of('}', colon + 1);
    if (b == std::string_view::npos) return false;
    size_t e = reply.find('}', b);
    // From {"interval": 30} this takes " 30", trimmed to "30" below.
    std::string_view piece = reply.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    size_t s = piece.find_first_not_of(" \t\r\n"), t = piece.find_last_not_of(" \t\r\n");
    piece = s == std::string_view::npos ? std::string_view() : piece.substr(s, t - s + 1);
    out->clear();
    // Anything but one to seven digits still returns true, with *out empty; false means the pieces
    // were not found and leaves *out alone.
    if (piece.empty() || piece.size() > 7) return true;
    for (char c : piece)
        if (c < '0' || c > '9') return true;
    out->assign(piece);
    return true;
}

} // namespace knotify
