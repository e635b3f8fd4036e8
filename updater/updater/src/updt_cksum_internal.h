// Helpers shared by the checksum-list sources.
#pragma once
#include <algorithm>
#include <string_view>

namespace updt_cksum {

// The next word (blanks and tabs separate words) of at most `limit`
// characters: a longer one is cut there, and its rest counts as the next word.
// Empty when no word is left.
inline std::string_view NextWord(std::string_view &text, size_t limit)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    size_t len = std::min({text.find_first_of(" \t"), limit, text.size()});
    std::string_view word = text.substr(0, len);
    text.remove_prefix(len);
    return word;
}

}  // namespace updt_cksum
