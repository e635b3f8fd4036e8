/*
 * Replaces tags by their values in a single pass, so a tag inside an inserted value stays as text,
 * and joins a text into one line.
 */
#include "notify_internal.h"

namespace knotify {

std::string FillTags(std::string_view text, const TagList &tags)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const std::pair<std::string, std::string> *hit = nullptr;
        // Tags begin with '%' as a rule; a caller's key may not.
        for (const auto &t : tags)
            if (!t.first.empty() && text.substr(pos).starts_with(t.first)) {
                // The first match in list order wins, not the longest: "%A" listed before "%AB"
                // hides it.
                hit = &t;
                break;
            }
        if (hit == nullptr) {
            out += text[pos++];
            continue;
        }
        // Line breaks become blanks, so a value cannot add lines.
        for (char c : hit->second) out += (c == '\r' || c == '\n') ? ' ' : c;
        pos += hit->first.size();
    }
    return out;
}

std::string SmsJoin(std::string_view text, std::string_view sep)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // With "+" as separator, "a b\r\nc" gives "a+bc".
        char c = text[i];
        if (c == ' ')
            out += sep;
        else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        else if (c != '\n')
            out += c;
    }
    return out;
}

} // namespace knotify
