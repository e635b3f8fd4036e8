/*
 * Decides whether a path may be used for a share move, first by its text and then by what the file
 * system resolves it to. The text comparison in PathInside relies on the plain form PathOk
 * enforces.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "kest/volume.h"
#include "share_move_internal.h"

namespace {

// The path, or its nearest existing folder above, resolves to itself.
bool ShmvNoLinkOnTheWay(std::string probe)
{
    // For a missing "/volume1/a/new" this steps up to "/volume1/a", which must then resolve to
    // itself.
    for (;;) {
        char real[PATH_MAX];
        if (realpath(probe.c_str(), real) != nullptr) return probe == real;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // A dangling link also answers ENOENT: it must really be absent (or
        // stand below a file, which is no link either).
        struct stat st;
        if (lstat(probe.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
        size_t slash = probe.rfind('/');
        // Nothing is left to step up to, so a path whose top folder is missing is refused.
        if (slash == 0 || slash == std::string::npos) return false;
        probe.resize(slash);
    }
}

} // namespace

bool kshmove::PathOk(const char *szPath, bool linkAtEndOk)
{
    if (szPath == nullptr || szPath[0] != '/') return false;
    const size_t len = strnlen(szPath, PATH_MAX);
    if (len >= PATH_MAX) return false;
    std::string_view rest(szPath + 1, len - 1);
    int parts = 0;
    std::string first;
    for (;;) {
        size_t end = rest.find('/');
        std::string_view part = rest.substr(0, end);
        // An empty part also catches a trailing slash, as in "/volume1/a/".
        if (part.empty() || part == "." || part == "..") return false;
        if (++parts == 1) first = "/" + std::string(part);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    KESTVOLPATH vp{};
    if (parts < 2 || KESTVolumePathParse(first.c_str(), &vp) != 1) return false;
    struct stat st;
    // Only the last name may be a link; the folders above it are still checked.
    if (linkAtEndOk && lstat(szPath, &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::string path(szPath);
        return ShmvNoLinkOnTheWay(path.substr(0, path.rfind('/')));
    }
    return ShmvNoLinkOnTheWay(szPath);
}

bool kshmove::PathInside(const std::string &inner, const std::string &outer)
{
    // The slash test keeps "/volume1/ab" from counting as inside "/volume1/a"; equal paths are not
    // inside either.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}
