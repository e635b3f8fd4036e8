/*
 * Fills a struct group with pointers into pGroup, copying no strings, so the result is usable only
 * while pGroup lives.
 */
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupToUnixGroup(KESTGROUP *pGroup, struct group *pGr)
{
    if (pGroup == nullptr || pGr == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pGr->gr_name = pGroup->szName;
    pGr->gr_passwd = const_cast<char *>("x");
    pGr->gr_gid = pGroup->gid;
    pGr->gr_mem = pGroup->ppszMember;
    return 0;
}
