/*
 * Parses hexadecimal port masks and the comma-separated device lists of port multipliers, working
 * on the caller's text without copying it.
 */
#include <charconv>

#include "keststorage/storage_text.h"

namespace kstor {

bool PortMaskParse(std::string_view text, uint64_t *pMask)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return false;
    text.remove_prefix(i);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    uint64_t v = 0;
    // from_chars does not accept a 0x prefix, hence its removal above. Parsing stops at the first
    // other character, so "0x1f " gives 31; no digit at all or more than 64 bits fails.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc())
        return false;
    *pMask = v;
    return true;
}

static bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The caller keeps the position between calls, starting at 0. "/dev/sdca,/dev/sdcb" yields "sdca",
// then "sdcb", then false; any character other than a comma after a name ends the list.
bool PmListNext(std::string_view list, size_t *pPos, std::string_view *pName)
{
    constexpr std::string_view kDev = "/dev/";
    constexpr size_t kMaxLetters = 15;
    size_t pos = *pPos;
    if (pos > list.size() || list.substr(pos, kDev.size()) != kDev)
        return false;
    size_t start = pos + kDev.size(), end = start;
    while (end < list.size() && end - start < kMaxLetters && IsAsciiLetter(list[end]))
        ++end;
    if (end == start)
        return false;
    *pName = list.substr(start, end - start);
    *pPos = (end < list.size() && list[end] == ',') ? end + 1 : list.size();
    return true;
}

}  // namespace kstor
