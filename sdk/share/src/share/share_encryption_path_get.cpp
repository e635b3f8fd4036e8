/*
 * Fills the context's szEncPath once, from the share's path with its last component wrapped in @
 * signs.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareEncryptionPathGet(KESTSHAREENCCTX *pCtx)
{
    if (pCtx == nullptr || pCtx->pShare == nullptr || pCtx->pShare->szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pCtx->szEncPath[0] != '\0') return 0;
    const char *szPath = pCtx->pShare->szPath;
    const char *slash = std::strrchr(szPath, '/');
    // A trailing slash leaves no name to wrap.
    if (slash == nullptr || slash[1] == '\0') {
        syslog(LOG_ERR, "%s:%d [%s] path error", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // "/volume1/photo" becomes "/volume1/@photo@".
    int n = std::snprintf(pCtx->szEncPath, sizeof pCtx->szEncPath, "%.*s/@%s@", int(slash - szPath), szPath, slash + 1);
    if (n < 0 || size_t(n) >= sizeof pCtx->szEncPath) {
        // Emptied, or the next call would return the truncated path as already built.
        pCtx->szEncPath[0] = '\0';
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return 0;
}
