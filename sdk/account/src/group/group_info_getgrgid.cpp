/*
 * Looks a group up by gid and fills the outputs the caller asked for; the name is written only
 * once InfoFill has succeeded, and is cut if it exceeds cbName.
 */
#include <cstdio>
#include <new>

#include "account_nss.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupInfoGetgrgid(uint32_t gid, char *szName, int cbName, char *szPasswd, int cbPasswd,
                          KLIBSZLIST **ppMembers)
{
    try {
        kacct::NssGroup g;
        int r = kgroup::InfoFill(kacct::NssGroupGet(nullptr, gid, &g), g, szPasswd, cbPasswd, ppMembers);
        if (r == 1 && szName != nullptr && cbName > 0) std::snprintf(szName, size_t(cbName), "%s", g.name.c_str());
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
