#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "index/index_internal.h"

std::string kindex::FindexAbsPathGet(const char *szPath)
{
    constexpr size_t kMaxAbs = 4094;
    std::string path;
    try {
        if (szPath[0] == '/') {
            if (std::strlen(szPath) > kMaxAbs) return {};
            path = szPath;
        } else {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr) return {};
            const char *rel = std::strncmp(szPath, "./", 2) == 0 ? szPath + 2 : szPath;
            path = std::string(cwd) + "/" + rel;
        }
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) return resolved;
        return path;
    } catch (...) {
        return {};
    }
}

bool kindex::FindexPathIsValid(std::string_view path)
{
    constexpr std::string_view kVolume = "/volume";
    if (path.substr(0, kVolume.size()) != kVolume) return false;
    size_t i = kVolume.size();
    size_t digits = 0;
    while (i + digits < path.size() && path[i + digits] >= '0' && path[i + digits] <= '9') ++digits;
    if (digits == 0) return false;
    i += digits;
    // The prefix "/volume<n>/" must be followed by something.
    if (i >= path.size() || path[i] != '/' || path.size() <= i + 1) return false;
    static const std::string_view kOwnNames[] = {"/@eaDir", "/KEST@.fileindexdb", "/KEST@file_index_queue",
                                                 "/.KESTPPSDB", "/.DS_Store"};
    for (std::string_view name : kOwnNames)
        if (path.find(name) != std::string_view::npos) return false;
    return true;
}

std::string_view kindex::RelativePath(std::string_view path, std::string_view sharePath)
{
    if (path.size() <= sharePath.size()) return {};
    return path.substr(sharePath.size() + 1);
}
