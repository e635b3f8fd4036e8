#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareRecycleAdminOnlySet(const char *szShare, int adminOnly)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szShare)) return -1;
    if (strcasecmp(szShare, "home") == 0) return 0;
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szShare, &pShare) < 0) {
        KESTShareFree(pShare);
        return -1;
    }
    int rc = 0;
    const bool want = adminOnly == 1, is = (pShare->status & KEST_SHARE_ST_RECYCLE_ADMIN) != 0;
    if (want != is) {
        pShare->status ^= KEST_SHARE_ST_RECYCLE_ADMIN;
        rc = KESTShareSet(pShare->szName, pShare, nullptr) == 0 ? 0 : -1;
    }
    KESTShareFree(pShare);
    return rc;
}
