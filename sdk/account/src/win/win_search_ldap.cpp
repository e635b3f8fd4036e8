/*
 * Looks up a realm's LDAP server with net and leaves the output in SZF_WIN_KDC_IP. Returns 1 on
 * success and 0 on failure, the reverse of an exit status.
 */
#include <syslog.h>

#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTWinISearchLDAP(const char *szRealm)
{
    if (szRealm == nullptr || !kwin::RealmOk(szRealm)) {
        // The refused name is logged as empty, keeping unchecked text out of the log.
        syslog(LOG_ERR, "%s:%d lookup ldap fail,name=%s", KLIB_SRC, __LINE__, "");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    try {
        if (kwin::RunInto({kwin::kNet, "lookup", "ldap", szRealm}, SZF_WIN_KDC_IP, false) == 0) {
            syslog(LOG_ERR, "%s(%d) net lookup ldap success.", __func__, __LINE__);
            return 1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    syslog(LOG_ERR, "%s:%d lookup ldap fail,name=%s", KLIB_SRC, __LINE__, szRealm);
    return 0;
}
