/*
 * Judges by the path's text alone, without touching the file system, whether it begins with
 * "/volume" and has at least three components.
 */
#include <cstring>
#include <string_view>

#include "kest/copy.h"

int KESTCopyIsUnderVolume(const char *szPath)
{
    if (szPath == nullptr || std::strncmp(szPath, "/volume", 7) != 0) return 0;
    std::string_view path(szPath, strnlen(szPath, 4094));
    int parts = 0;
    while (!path.empty()) {
        size_t start = path.find_first_not_of('/');
        if (start == std::string_view::npos) break;
        path.remove_prefix(start);
        size_t end = path.find('/');
        ++parts;
        // "/volume1/share/a" gives 1, "/volume1//share/" gives 0.
        if (parts == 3) return 1;
        path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    }
    return 0;
}
