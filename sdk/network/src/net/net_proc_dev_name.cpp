/*
 * Cuts the interface name out of a /proc/net/dev line without copying it: *name points into the
 * caller's line.
 */
#include <string>

#include "net_internal.h"

bool knet::ProcNetDevName(std::string_view line, std::string_view *name)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view n = line.substr(0, colon);
    size_t start = n.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    n.remove_prefix(start);
    if (n.size() >= IFNAMSIZ || n.find("mon.") != std::string_view::npos) return false;
    char buf[IFNAMSIZ] = {};
    n.copy(buf, n.size());
    // IfNameValid takes a C string and would not see past a NUL.
    if (n.find('\0') != std::string_view::npos || !IfNameValid(buf)) return false;
    *name = n;
    return true;
}
