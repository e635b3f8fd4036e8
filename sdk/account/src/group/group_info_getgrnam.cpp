/*
 * Looks a group up by name and fills the outputs the caller asked for; the result is 1 or -1, and
 * *pGid is written only on 1.
 */
#include <new>

#include "account_nss.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupInfoGetgrnam(const char *szName, uint32_t *pGid, char *szPasswd, int cbPasswd, KLIBSZLIST **ppMembers)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    try {
        kacct::NssGroup g;
        int r = kgroup::InfoFill(kacct::NssGroupGet(szName, 0, &g), g, szPasswd, cbPasswd, ppMembers);
        if (r == 1 && pGid != nullptr) *pGid = g.gid;
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
