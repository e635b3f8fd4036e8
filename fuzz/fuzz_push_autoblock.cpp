// Outside text of the push sender: the service's reply (the sending interval)
// and tag names and values in the event content. The content must parse as
// JSON (a small checker below) with the values intact after form decoding;
// the interval is empty or 1 to 7 digits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../sdk/network/src/notify_internal.h"

namespace {

std::string FormDecode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A JSON string at s[*i] ('"' first); its decoded bytes into out.
bool JsonString(std::string_view s, size_t *i, std::string *out)
{
    if (*i >= s.size() || s[*i] != '"') return false;
    for (++*i; *i < s.size(); ++*i) {
        char c = s[*i];
        if (c == '"') {
            ++*i;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++*i >= s.size()) return false;
        c = s[*i];
        if (c == '"' || c == '\\' || c == '/') {
            *out += c;
        } else if (c == 'u') {
            if (*i + 4 >= s.size()) return false;
            *out += char(std::stoi(std::string(s.substr(*i + 1, 4)), nullptr, 16));
            *i += 4;
        } else {
            return false;
        }
    }
    return false;
}

// {"a":"b",...} with one nested object allowed at "extra_data"; the pairs in order.
bool JsonObject(std::string_view s, size_t *i, knotify::TagList *pairs, int depth)
{
    if (*i >= s.size() || s[*i] != '{') return false;
    ++*i;
    bool first = true;
    while (*i < s.size() && s[*i] != '}') {
        if (!first && s[(*i)++] != ',') return false;
        first = false;
        std::string k, v;
        if (!JsonString(s, i, &k) || *i >= s.size() || s[(*i)++] != ':') return false;
        if (depth == 0 && k == "extra_data" && *i < s.size() && s[*i] == '{') {
            if (!JsonObject(s, i, pairs, 1)) return false;
            continue;
        }
        if (!JsonString(s, i, &v)) return false;
        pairs->emplace_back(k, v);
    }
    if (*i >= s.size()) return false;
    ++*i;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::string interval;
    if (knotify::SendingInterval(in, &interval)) {
        if (interval.size() > 7) abort();
        for (char c : interval)
            if (c < '0' || c > '9') abort();
    }

    // Tags: "key\tvalue" lines.
    knotify::TagList tags;
    for (size_t pos = 0; pos < in.size();) {
        size_t nl = in.find('\n', pos);
        std::string_view line = in.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        size_t tab = line.find('\t');
        if (tab != std::string_view::npos) tags.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    knotify::TagList extra(tags.begin(), tags.begin() + long(tags.size() / 2));
    std::string content = knotify::EventContent("\"key\":\"T\"", tags, extra);
    std::string decoded = FormDecode(content);
    knotify::TagList parsed;
    size_t i = 0;
    if (!JsonObject(decoded, &i, &parsed, 0) || i != decoded.size()) abort();
    // key, the members, then the extra members, with the exact values.
    if (parsed.size() != 1 + tags.size() + extra.size()) abort();
    for (size_t k = 0; k < tags.size(); ++k)
        if (parsed[1 + k].first != knotify::MemberName(tags[k].first) || parsed[1 + k].second != tags[k].second) abort();
    for (size_t k = 0; k < extra.size(); ++k)
        if (parsed[1 + tags.size() + k] != extra[k]) abort();
    return 0;
}
