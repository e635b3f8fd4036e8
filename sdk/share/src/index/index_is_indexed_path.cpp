/*
 * Decides whether a path counts for media indexing. Recycle-bin paths are refused first, then the
 * share holding the path is looked up. Under homes, a path counts only inside a user's photo or
 * music folder whose package setting is on; elsewhere the share's own media-index flag decides.
 */
#include <cstring>
#include <strings.h>
#include <string_view>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/share.h"

namespace {

// "/volume<n>/homes..." in any letter case.
bool IndexPathIsHomes(std::string_view path)
{
    // Only the second component ignores case; "/volume" must be lower case. The size test refuses
    // "/volume1/homes2".
    if (path.substr(0, 7) != "/volume") return false;
    size_t slash = path.find('/', 1);
    if (slash == std::string_view::npos) return false;
    std::string_view second = path.substr(slash + 1);
    second = second.substr(0, second.find('/'));
    return second.size() == 5 && strncasecmp(second.data(), "homes", 5) == 0;
}

// A path below <homes share>/<user>/<folder> (or that folder itself).
bool IndexPathIsPersonalFolder(std::string_view path, const KESTSHARE *pShare, std::string_view folder)
{
    if (std::strcmp(pShare->szName, "homes") != 0) return false;
    std::string_view sharePath(pShare->szPath);
    // The slash test refuses a sibling such as "/volume1/homes2/x" when the share path is
    // "/volume1/homes".
    if (path.size() <= sharePath.size() + 1 || path[sharePath.size()] != '/') return false;
    std::string_view rest = path.substr(sharePath.size() + 1);
    size_t slash = rest.find('/');
    // "/volume1/homes/u1/photo/a.jpg" leaves "u1/photo/a.jpg"; the slash at 2 splits off the user,
    // and "photo/a.jpg" remains to be matched.
    if (slash == 0 || slash == std::string_view::npos) return false;
    std::string_view below = rest.substr(slash + 1);
    // The folder name must end there or be followed by a slash, so "photos" does not pass for
    // "photo".
    return below.substr(0, folder.size()) == folder && (below.size() == folder.size() || below[folder.size()] == '/');
}

bool SettingOn(const char *szFile, const char *szKey) { return KLIBCFileCheckKeyValue(szFile, szKey, "yes", 0) == 1; }

} // namespace

int KESTIndexIsIndexedPath(const char *szPath, int *pfRecycle)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    int recycle = KESTShareIsShareRecycle(szPath);
    // Stored before the early return, so a caller can tell a recycle path from one that is merely
    // not indexed. A null path leaves it unwritten.
    if (pfRecycle != nullptr) *pfRecycle = recycle;
    if (recycle) return 0;
    KESTSHARE *pShare = nullptr;
    if (KESTShareGetByAttrStr(szPath, 1, &pShare) < 0) {
        KESTShareFree(pShare);
        return 0;
    }
    int ret = 0;
    if (IndexPathIsHomes(szPath)) {
        ret = (SettingOn("/var/packages/Lumivo/etc/settings.conf", "runpersonallumivo") &&
               IndexPathIsPersonalFolder(szPath, pShare, "photo")) ||
              (SettingOn("/var/packages/Sonarel/etc/audio.conf", "enable_personal_library") &&
               IndexPathIsPersonalFolder(szPath, pShare, "music"));
    } else {
        ret = (pShare->status & KEST_SHARE_ST_MEDIAINDEX) ? 1 : 0;
    }
    KESTShareFree(pShare);
    return ret;
}
