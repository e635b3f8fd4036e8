/*
 * Turns caller paths into what the file-index queue needs: an absolute form, a verdict on whether
 * it may be queued, and the part below the share's folder. They are meant to be used in that
 * order, since the later two expect an absolute path.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "index/index_internal.h"
#include "kest/volume.h"
#include "keststorage/volume_name.h"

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
        // realpath needs the file to exist, so a deleted file or the old name of a finished rename
        // falls through to the unresolved text.
        if (realpath(path.c_str(), resolved) != nullptr) return resolved;
        return path;
    } catch (...) {
        return {};
    }
}

bool kindex::FindexPathIsValid(std::string_view path)
{
    // An internal volume "/volume<n>/" followed by something.
    kvol::VolumeName name{};
    if (!kvol::VolumeNameParse(path, &name) || name.volClass != KEST_VOLUME_CLASS_INTERNAL || name.number < 1 ||
        path.size() <= name.length + 1)
        return false;
    static const std::string_view kOwnNames[] = {"/@eaDir", "/KEST@.fileindexdb", "/KEST@file_index_queue",
                                                 "/.KESTPPSDB", "/.DS_Store"};
    // A match anywhere refuses the path, so "/.DS_Store" also catches "/.DS_Store2".
    for (std::string_view name : kOwnNames)
        if (path.find(name) != std::string_view::npos) return false;
    return true;
}

std::string_view kindex::RelativePath(std::string_view path, std::string_view sharePath)
{
    // Only lengths are compared, not the prefix. With share path "/volume1/docs" (13 characters),
    // "/volume1/docs/a/b" is cut at 14 and gives "a/b".
    if (path.size() <= sharePath.size()) return {};
    return path.substr(sharePath.size() + 1);
}
