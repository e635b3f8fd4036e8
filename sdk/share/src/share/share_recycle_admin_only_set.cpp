/*
 * Switches the admin-only bit of a share's recycle bin; "home" is accepted but left unchanged.
 */
#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_set_internal.h"

int KESTShareRecycleAdminOnlySet(const char *szShare, int adminOnly)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szShare)) return -1;
    if (strcasecmp(szShare, "home") == 0) return 0;
    const bool want = adminOnly == 1;
    return kshareset::SetChanged(szShare, [want](KESTSHARE *p) {
        if (((p->status & KEST_SHARE_ST_RECYCLE_ADMIN) != 0) == want) return 1;
        // The bit differs from the wanted value here, so flipping it is enough.
        p->status ^= KEST_SHARE_ST_RECYCLE_ADMIN;
        return 0;
    });
}
