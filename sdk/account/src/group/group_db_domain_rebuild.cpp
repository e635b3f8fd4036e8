/*
 * Runs the shared domain rebuild for the group trees, passing the force flag through.
 */
#include "account_trees.h"
#include "group_internal.h"
#include "kest/group.h"

int KESTGroupDBDomainRebuild(int fForce)
{
    return kacct::DomainRebuild<kgroup::Kind>(fForce);
}
