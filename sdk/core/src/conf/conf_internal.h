// Shared by the configuration accessors.
#pragma once

#include <cstring>

namespace klib_conf {

inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Letter case ignored for ASCII only, whatever the process's locale.
inline bool AsciiCaseStartsWith(const char *text, const char *prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (AsciiLower(*text) != AsciiLower(*prefix)) {
            return false;
        }
    }
    return true;
}

inline bool AsciiCaseEqual(const char *a, const char *b)
{
    return strlen(a) == strlen(b) && AsciiCaseStartsWith(a, b);
}

} // namespace klib_conf
