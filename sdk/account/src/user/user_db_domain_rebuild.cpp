/*
 * Runs the shared domain rebuild for the user trees, passing fForce on.
 */
#include "account_trees.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTUserDBDomainRebuild(int fForce)
{
    return kacct::DomainRebuild<kuser::Kind>(fForce);
}
