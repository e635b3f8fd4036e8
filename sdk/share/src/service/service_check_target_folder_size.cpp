/*
 * Tells whether a folder fits on another volume: 1 when it is larger than the space available
 * there, 0 when it fits, an exact fit included, and -1 on bad input.
 */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/service.h"

int CheckTargetFolderSize(const char *szName, const char *szParent, const char *szCurVolume,
                          const char *szTargetVolume)
{
    if (szName == nullptr || *szName == '\0' || szCurVolume == nullptr || *szCurVolume == '\0' ||
        szTargetVolume == nullptr || *szTargetVolume == '\0') {
        syslog(LOG_ERR, "%s(%d) Bad parameters.", "CheckTargetFolderSize", __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szFolder[PATH_MAX];
    // "/volume1", "a" and "b" give "/volume1/a/b"; an empty parent is left out.
    const int n = szParent != nullptr && *szParent != '\0'
                      ? std::snprintf(szFolder, sizeof szFolder, "%s/%s/%s", szCurVolume, szParent, szName)
                      : std::snprintf(szFolder, sizeof szFolder, "%s/%s", szCurVolume, szName);
    // A cut path would measure a different folder.
    if (n < 0 || size_t(n) >= sizeof szFolder) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    const uint64_t size = KESTFSGetFullDirSize(szFolder);
    return size > KESTFSGetAvailSize(szTargetVolume) ? 1 : 0;
}
