#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kest/share.h"

int KESTServiceVolumeGetByLink(const char *szLinkPath, char *szTarget, int cbTarget, char *szVolume,
                               int cbVolume)
{
    if (szLinkPath == nullptr || *szLinkPath == '\0' || szTarget == nullptr || szVolume == nullptr ||
        cbTarget <= 0 || cbVolume <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::memset(szTarget, 0, size_t(cbTarget));
    ssize_t n = readlink(szLinkPath, szTarget, size_t(cbTarget));
    // No link: nothing at the path, or no folder where /var/services should be.
    if (n < 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
    unsigned code = ERR_UNKNOWN;
    // A target that fills the buffer would have no terminator, and may be cut.
    if (n >= cbTarget) {
        std::memset(szTarget, 0, size_t(cbTarget));
        errno = ENAMETOOLONG;
        code = ERR_BUFFER_TOO_SMALL;
    }
    if (n < 0 || n >= cbTarget) {
        syslog(LOG_ERR, "%s(%d)szLinkPath = %s ,link value = %s , errno=%m", KLIB_SRC, __LINE__, szLinkPath,
               szTarget);
        KLIB_ERR(code);
        return -1;
    }

    int ret = KESTShareCheckFolderState(szTarget) == 1 ? 1 : 0;

    char *szCopy = strdup(szTarget);
    if (szCopy == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc memory.(%zd)", KLIB_SRC, __LINE__, ssize_t(std::strlen(szTarget)));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return ret;
    }
    // The volume is the target's parent, or its grandparent for a folder under
    // @database.
    // dirname answers in place, or with a constant "/" or ".".
    const char *szParent = dirname(szCopy);
    if (std::strstr(szParent, "database") != nullptr) szParent = dirname(szCopy);
    std::snprintf(szVolume, size_t(cbVolume), "%s", szParent);
    std::free(szCopy);
    return ret;
}
