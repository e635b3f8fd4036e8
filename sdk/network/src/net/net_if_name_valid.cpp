/*
 * Accepts names of 1 to 15 letters, digits, dots, underscores and hyphens, which keeps slashes,
 * blanks and line breaks out of paths and config lines.
 */
#include <cstring>

#include "net_internal.h"

bool knet::IfNameValid(const char *szName)
{
    if (szName == nullptr) return false;
    size_t n = strnlen(szName, IFNAMSIZ);
    if (n == 0 || n >= IFNAMSIZ) return false;
    // The character set below allows dots, so these two directory names need their own refusal.
    if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = szName[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}
