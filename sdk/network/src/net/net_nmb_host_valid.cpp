/*
 * Checks a host name against fixed ASCII ranges, so the locale cannot change the answer as it
 * could with isalnum.
 */
#include "net_internal.h"

bool knet::NmbHostValid(std::string_view host)
{
    if (host.empty() || host.size() > 63 || host[0] == '-') return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}
