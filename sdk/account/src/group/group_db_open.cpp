/*
 * Opens, checks and closes the live group trees through the shared account templates, instantiated
 * with kgroup::Kind.
 */
#include "account_trees.h"
#include "group_internal.h"
#include "kest/group.h"

bool kgroup::AllOpen(const KESTGROUPDB *pDb)
{
    return kacct::AllTreesOpen<Kind>(pDb);
}

KESTGROUPDB *KESTGroupDBOpen(void)
{
    return kacct::OpenLive<kgroup::Kind>();
}

void KESTGroupDBClose(KESTGROUPDB *pDb)
{
    kacct::CloseTrees<kgroup::Kind>(pDb);
}
