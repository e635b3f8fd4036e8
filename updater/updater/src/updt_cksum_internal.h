// Helpers shared by the checksum-list sources.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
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

// True when a data line of the list text names szFile (its path field, as
// written); the trailer ends the list.
inline bool ListNames(std::string_view list, const char *szFile)
{
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        std::string_view rest = line;
        std::string_view crc = NextWord(rest, 15);
        if (!crc.empty() && crc[0] == '#')
            return false;
        NextWord(rest, 15);
        if (NextWord(rest, 255) == szFile)
            return true;
    }
    return false;
}

// KESTChecksumListVerify, naming in *pFailed (when given) the path field of
// the data line that failed; empty when the list itself is at fault.
int ListVerify(const char *szDir, bool fStrict, std::string *pFailed);

}  // namespace updt_cksum
