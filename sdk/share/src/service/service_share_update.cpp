/*
 * Makes service links follow a share that was renamed or moved: the link of the service matching
 * the old name is removed, then one to the new path is set for the service matching the new name.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"

int KESTServiceShareUpdate(const char *szOldName, const char *szNewName, const char *szNewPath)
{
    if (szOldName == nullptr || szNewName == nullptr || szNewPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Failures are only logged: the share change itself has happened.
    int id = KESTServiceIdGet(szOldName);
    // Removal has to come first: with both names equal, the reverse order would delete the link
    // just set.
    if (id > 0 && KESTServiceLinkRemove(id) < 0)
        syslog(LOG_ERR, "%s:%d(%s) Failed to execute KESTServiceLinkRemove , SERV_SHARE_ID : %d.\n", KLIB_SRC,
               __LINE__, "KESTServiceShareUpdate", id);
    id = KESTServiceIdGet(szNewName);
    if (id > 0 && KESTServiceLinkSet(id, szNewPath) < 0)
        syslog(LOG_ERR,
               "%s:%d(%s) Failed to execute KESTServiceLinkSet , SERV_SHARE_ID : %d, share name : %s, volume : %s.\n",
               KLIB_SRC, __LINE__, "KESTServiceShareUpdate", id, szNewName, szNewPath);
    return 0;
}
