/*
 * Records whether the unit is joined to a domain and, on a join, adds the domain's administrator
 * groups.
 */
#include <syslog.h>

#include "kest/conf.h"
#include "kest/group.h"
#include "kest/win.h"

int WINIDomainJoinedSet(int joined)
{
    // The flag comes first: if it cannot be stored, no group is added.
    if (KLIBCINFOSetKeyValue("domainjoined", joined ? "yes" : "no") != 0) {
        syslog(LOG_ERR, "%s:%d set domainjoined failed [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // A joined unit's administrators include the domain's administrator groups.
    return joined ? KESTGroupAddDomainAdminGroup() : 0;
}
