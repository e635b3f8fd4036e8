#include <string_view>

#include "kest/nfs.h"

// A path inside a volume as the exports file must name it: "/volume" and its
// number, then one or more components, none empty, "." or "..". Anything
// else ("/volume1/../etc", "/volumes", "/volume1//a") could name a folder
// outside the volumes, or the same folder under two spellings.
int NFSRulePathIsVolume(const char *szPath)
{
    if (szPath == nullptr)
        return 0;
    std::string_view p(szPath);
    constexpr std::string_view kPrefix = "/volume";
    if (p.substr(0, kPrefix.size()) != kPrefix)
        return 0;
    p.remove_prefix(kPrefix.size());
    size_t digits = 0;
    while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == p.size() || p[digits] != '/')
        return 0;
    p.remove_prefix(digits);
    while (!p.empty()) {
        p.remove_prefix(1); // the '/'
        size_t end = p.find('/');
        std::string_view part = p.substr(0, end);
        if (part.empty() || part == "." || part == "..")
            return 0;
        p.remove_prefix(part.size());
    }
    return 1;
}
