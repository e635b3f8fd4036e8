#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_set_internal.h"

int KESTShareRecycleStatusSet(const char *szShare, int on)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szShare)) return -1;
    if (strcasecmp(szShare, "home") == 0) return ShareHomeRecycleSet(on);
    // On the record as stored under the lock: a list or encryption changed
    // meanwhile stays as the other caller left it.
    return kshareset::SetChanged(szShare, [on](KESTSHARE *p) {
        if (on == 1) {
            p->status |= KEST_SHARE_ST_RECYCLE;
        } else {
            p->status &= ~uint32_t(KEST_SHARE_ST_RECYCLE);
        }
        return 0;
    });
}
