// Control characters in names and one-line values: the C0 bytes, DEL, and
// the C1 control code points U+0080..U+009F in their UTF-8 form (0xC2
// 0x80..0x9F), which terminals and some readers treat as controls too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kest/str.h"

namespace ktext {

// The length of the control character at the start of s (1 or 2), or 0.
inline size_t ControlAt(std::string_view s)
{
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && s.size() > 1) {
        const auto d = static_cast<unsigned char>(s[1]);
        if (d >= 0x80 && d <= 0x9F) return 2;
    }
    return 0;
}

inline bool HasControl(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (ControlAt(s.substr(i)) != 0) return true;
    return false;
}

// Whether a value written bare after a key's '=' reads back byte for byte:
// the readers trim blanks and one pair of enclosing quotes
// (KLIBCStrTrimSpace), so a value they would change cannot be stored.
inline bool ReadsBack(std::string_view s)
{
    std::string copy(s);
    return KLIBCStrTrimSpace(copy.data(), nullptr) == int(s.size());
}

} // namespace ktext
