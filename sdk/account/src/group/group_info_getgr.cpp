/*
 * Shared steps of the group lookups: InfoFill turns a lookup's result into the 1 or -1 its callers
 * return and copies out the password and members, and HashArgOk checks the hash argument.
 */
#include <syslog.h>

#include <cstdio>
#include <new>

#include "account_nss.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int kgroup::InfoFill(int found, const kacct::NssGroup &g, char *szPasswd, int cbPasswd, KLIBSZLIST **ppMembers)
{
    if (found < 0) return -1;
    if (found == 0) {
        KLIB_ERR(ERR_GROUP_NOT_FOUND);
        return -1;
    }
    // Both outputs are optional. A password too long for its buffer is cut, and a failed push
    // leaves the earlier members in the list.
    if (szPasswd != nullptr && cbPasswd > 0) std::snprintf(szPasswd, size_t(cbPasswd), "%s", g.passwd.c_str());
    if (ppMembers != nullptr && *ppMembers != nullptr)
        for (const std::string &m : g.members)
            if (KLIBCSzListPush(ppMembers, m.c_str()) < 0) return -1;
    return 1;
}

bool kgroup::HashArgOk(KLIBSZHASH **ppshlist)
{
    if (!KLIB_ARG_OK(KLIB_NULL != ppshlist)) return false;
    if (*ppshlist != nullptr) return true;
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != *ppshlist", 0);
    KLIB_ERR(ERR_BAD_PARAMETERS);
    return false;
}
