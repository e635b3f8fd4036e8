#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareRecycleStatusSet(const char *szShare, int on)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szShare)) return -1;
    if (strcasecmp(szShare, "home") == 0) return ShareHomeRecycleSet(on);
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szShare, &pShare) < 0) {
        KESTShareFree(pShare);
        return -1;
    }
    if (on == 1) {
        pShare->status |= KEST_SHARE_ST_RECYCLE;
    } else {
        pShare->status &= ~uint32_t(KEST_SHARE_ST_RECYCLE);
    }
    const int rc = KESTShareSet(pShare->szName, pShare, nullptr) == 0 ? 0 : -1;
    KESTShareFree(pShare);
    return rc;
}
