#include <cstring>

#include "net_internal.h"

bool knet::IfNameValid(const char *szName)
{
    if (szName == nullptr) return false;
    size_t n = strnlen(szName, IFNAMSIZ);
    if (n == 0 || n >= IFNAMSIZ) return false;
    if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(szName[i]);
        if (c == '/' || c == ':' || c == ' ' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}
