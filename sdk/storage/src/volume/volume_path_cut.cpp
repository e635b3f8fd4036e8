/*
 * Copies an absolute path into the caller's buffer and shortens it there to its first n
 * components.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/volume.h"

int VolumePathCut(const char *szPath, int n, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || szPath[0] != '/' || n < 1 || cbBuf <= 0 ||
        strlen(szPath) >= size_t(cbBuf)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    strcpy(szBuf, szPath);
    // Cut before the (n+1)-th '/'; fewer than n components is no such prefix.
    int seen = 0;
    for (char *p = szBuf; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        // With n = 1, "/volume1/a" meets its second '/' at index 8 and becomes "/volume1".
        if (++seen == n + 1) {
            *p = '\0';
            return 0;
        }
    }
    // A final '/' left here means an empty last component: "/a/" is refused for n = 2, yet gives
    // "/a" for n = 1.
    if (seen < n || szBuf[strlen(szBuf) - 1] == '/') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return 0;
}
