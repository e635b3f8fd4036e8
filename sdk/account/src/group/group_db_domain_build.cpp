/*
 * Both builders pass a list file to kuser::ListNamesBuild, along with ":x:-1:", which has the
 * shape of a group record after its name: password x, gid -1, no members.
 */
#include "group_internal.h"
#include "kest/group.h"
#include "kest/win.h"
#include "user_internal.h"

int kgroup::GroupDBDomainBuild(KLIBBDB *pName)
{
    return kuser::ListNamesBuild(KLIB_SRC, pName, SZF_WIN_DOMAIN_GROUP, false, "group", ":x:-1:", 256,
                                 "domain group build nothing");
}

int kgroup::GroupDBLDAPBuild(KLIBBDB *pName)
{
    return kuser::ListNamesBuild(KLIB_SRC, pName, SZF_LDAP_GROUP, true, "group", ":x:-1:", 256, "ldap group build nothing");
}
