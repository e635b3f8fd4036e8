#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/user.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTUserDBDomainRebuild(int fForce)
{
    const char *list = SZF_WIN_DOMAIN_USER;
    // The join's background process needs the new list now: fetched here.
    if ((fForce || WINIFileIsOld(list)) && kwin::DomainUGFetch(WIN_DOMAIN_UG_USER) != 0) {
        struct stat st;
        if (stat(list, &st) == 0 && st.st_size > 0) {
            syslog(LOG_ERR, "%s:%d KESTWinGetDomainUG(domain user) failed, using old data", KLIB_SRC, __LINE__);
            return 0;
        }
        syslog(LOG_ERR, "%s:%d KESTWinGetDomainUG(domain user) failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    struct stat st;
    if (stat(list, &st) != 0) {
        syslog(LOG_INFO, "%s:%d %s not ready, skip rebuilding domain user db.", KLIB_SRC, __LINE__, list);
        return 0;
    }
    if (!fForce) {
        KESTUSERDB *db = KESTUserDBOpen();
        if (db == nullptr) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        int changed = KLIBCBdbFileIsChanged(db->pPWDName, list, 0);
        KESTUserDBClose(db);
        if (changed < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbFileIsChanged [%s] failed", KLIB_SRC, __LINE__, list);
            return -1;
        }
        if (changed == 0) return 0;
    }
    if (KESTUserDBRebuild() != 0) {
        syslog(LOG_ERR, "%s:%d user db rebuild failed, [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    syslog(LOG_ERR, "%s:%d domain user rebuild successful", KLIB_SRC, __LINE__);
    return 1;
}
