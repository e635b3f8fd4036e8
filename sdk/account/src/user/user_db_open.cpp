/*
 * Opens, checks and closes the user trees by applying the shared kacct templates to the user Kind.
 */
#include "account_trees.h"
#include "kest/user.h"
#include "user_internal.h"

bool kuser::AllOpen(const KESTUSERDB *pDb)
{
    return kacct::AllTreesOpen<Kind>(pDb);
}

KESTUSERDB *KESTUserDBOpen(void)
{
    return kacct::OpenLive<kuser::Kind>();
}

void KESTUserDBClose(KESTUSERDB *pDb)
{
    kacct::CloseTrees<kuser::Kind>(pDb);
}
