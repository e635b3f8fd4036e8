/*
 * Accepts an empty field, an IPv4 or IPv6 address, or dot-separated labels of letters, digits and
 * inner hyphens.
 */
#include <arpa/inet.h>
#include <cstring>
#include <string_view>

#include "settings_internal.h"

bool ktime::NtpServerValid(const char *szServer, size_t cbField)
{
    size_t n = strnlen(szServer, cbField);
    // No terminator was found within cbField bytes, so the field holds no complete string.
    if (n == cbField) return false;
    if (n == 0) return true;
    unsigned char addr[16];
    if (inet_pton(AF_INET, szServer, addr) == 1 || inet_pton(AF_INET6, szServer, addr) == 1) return true;
    std::string_view rest(szServer, n);
    while (true) {
        size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        // After a trailing dot the rest is empty, so "a.b." fails at its empty label.
        if (dot == std::string_view::npos) return true;
        rest.remove_prefix(dot + 1);
    }
}
