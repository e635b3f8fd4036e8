/*
 * Builds the path of a service's folder relative to its volume, in a form chosen by the share
 * type. It returns 0 on success, -1 on bad input and a positive size when the buffer is too small,
 * so callers must test for non-zero.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"

int ServiceSharePathGet(const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf)
{
    if (pInfo == nullptr || szBuf == nullptr || cbBuf < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int n;
    switch (pInfo->shareType) {
    case KEST_SERVICE_SHARE_HIDDEN:
        n = std::snprintf(szBuf, size_t(cbBuf), "@%s", pInfo->szName);
        break;
    case KEST_SERVICE_SHARE_NORMAL:
        n = std::snprintf(szBuf, size_t(cbBuf), "%s", pInfo->szName);
        break;
    case KEST_SERVICE_SHARE_DATABASE:
        n = std::snprintf(szBuf, size_t(cbBuf), "@%s/%s", "database", pInfo->szName);
        break;
    default:
        syslog(LOG_ERR, "%s:%d Unknown share type [%d]", KLIB_SRC, __LINE__, pInfo->shareType);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (n < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // snprintf does not count the terminator: "@download" has 9 characters, so a 9-byte buffer is
    // too small and 10 is returned.
    if (n >= cbBuf) {
        // Never a cut path: the caller learns the size it needs.
        szBuf[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return n + 1;
    }
    return 0;
}
