/*
 * Finds the share a path belongs to, cuts that share's folder off the front and lets
 * RecycleRestIsInBin judge the rest; errors answer 0 too.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareIsShareRecycle(const char *szPath)
{
    if (szPath == nullptr || std::strlen(szPath) <= 1 || szPath[0] != '/') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGetByAttrStr(szPath, 1, &pShare) < 0) {
        KESTShareFree(pShare);
        if (KLIBCErrGet() == ERR_SHARE_NOT_FOUND) KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    std::string_view rest(szPath);
    // With the share at "/volume1/photo", "/volume1/photo/#recycle/a" leaves "#recycle/a". The
    // view lies in szPath, so it outlives pShare.
    rest.remove_prefix(std::min(rest.size(), std::strlen(pShare->szPath)));
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    bool fHomes = std::strncmp(pShare->szName, "homes", 5) == 0;
    KESTShareFree(pShare);
    return kshare::RecycleRestIsInBin(rest, fHomes) ? 1 : 0;
}
