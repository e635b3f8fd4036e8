/*
 * Gives the machine's short host name, read under the shared host lock and cut at the first dot.
 */
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "net_internal.h"

static int HostnameLocked(char *szBuf)
{
    char name[64] = {};
    // Only the return value counts: errno may hold an older ENAMETOOLONG.
    if (gethostname(name, sizeof name) != 0) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // gethostname may leave a cut name unterminated.
    name[63] = '\0';
    if (char *dot = std::strchr(name, '.')) *dot = '\0';
    // The caller's buffer must hold 64 bytes; no size is passed in.
    std::snprintf(szBuf, 64, "%s", name);
    // ".lan" is cut to an empty name and gives 0.
    return name[0] != '\0' ? 1 : 0;
}

int KESTLnxGetHostname(char *szBuf)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szBuf)) return -1;
    if (KLIBCFileLock(knet::kHostShared, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = HostnameLocked(szBuf);
    KLIBCFileUnlock(knet::kHostBit);
    return rc;
}
