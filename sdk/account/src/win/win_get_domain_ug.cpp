/*
 * Starts a rebuild of the domain user or group list in a detached child and returns 0 without
 * waiting for its result. If the fork fails, the fetch runs in the caller instead.
 */
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/proc.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTWinGetDomainUG(int kind)
{
    if (kind != WIN_DOMAIN_UG_USER && kind != WIN_DOMAIN_UG_GROUP) {
        syslog(LOG_ERR, "%s(%d) bad parameter\n", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // This only saves a fork: DomainUGFetch makes the deciding claim on the pid file itself.
    if (kwin::DomainUGRunning(kind)) return 0;
    int fork = KLIBCProcForkNoWaitChild();
    if (fork == 0) {
        // The detached fetch ends here: it must not go on with its caller's program.
        KLIBCFileLockCloseAll();
        _exit(kwin::DomainUGFetch(kind) == 0 ? 0 : 1);
    }
    if (fork < 0) return kwin::DomainUGFetch(kind);
    syslog(LOG_INFO, "%s:%d domain %s starts building.", KLIB_SRC, __LINE__,
           kind == WIN_DOMAIN_UG_USER ? "user" : "group");
    return 0;
}
