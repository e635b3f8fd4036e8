#include "kest/err.h"
#include "kest/group.h"

int KESTGroupGetGID(const char *szName, uint32_t *pGid)
{
    if (szName == nullptr || pGid == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTGROUP *g = nullptr;
    int r = KESTGroupGet(szName, &g);
    // A domain or LDAP record of the database carries no id.
    if (r == 0 && g->gid == 0xFFFFFFFFu) r = -1;
    if (r == 0) *pGid = g->gid;
    KESTGroupFree(g);
    return r;
}
