#include "account_trees.h"
#include "group_internal.h"
#include "kest/group.h"

int KESTGroupDBRebuild(void)
{
    return kacct::RebuildLive<kgroup::Kind>();
}
