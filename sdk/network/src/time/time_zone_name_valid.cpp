/*
 * Checks a zone name part by part between slashes, so that it cannot climb out of the zone folder
 * when KESTZoneSet appends it to that path.
 */
#include <string_view>

#include "settings_internal.h"

bool ktime::ZoneNameValid(const char *szZone)
{
    if (szZone == nullptr) return false;
    std::string_view z(szZone);
    if (z.empty() || z.size() > 226) return false;
    while (true) {
        size_t slash = z.find('/');
        std::string_view part = z.substr(0, slash);
        // An empty part means a leading, trailing or doubled slash, as in "a//b".
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::string_view("._+-").find(c) != std::string_view::npos))
                return false;
        if (slash == std::string_view::npos) return true;
        z.remove_prefix(slash + 1);
    }
}
