/*
 * Checks that a service file can be installed under its base name without replacing anything. The
 * error code tells a missing source from a taken name, which KESTServiceConfInstall accepts as a
 * replacement.
 */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/service.h"

int KESTServiceConfFileVerify(const char *szFile, const char *szDir)
{
    if (szFile == nullptr || szDir == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st{};
    // stat follows links, so a link to a regular file passes.
    if (stat(szFile, &st) != 0 || !S_ISREG(st.st_mode)) {
        KLIB_ERR(ERR_NOT_EXIST);
        return -1;
    }
    const char *szSlash = std::strrchr(szFile, '/');
    char szTarget[4096];
    int n = std::snprintf(szTarget, sizeof szTarget, "%s/%s", szDir, szSlash ? szSlash + 1 : szFile);
    if (n < 0 || size_t(n) >= sizeof szTarget) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Anything at the name counts, a dangling link too.
    if (lstat(szTarget, &st) == 0) {
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    return 0;
}
