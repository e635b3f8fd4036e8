/*
 * Opens the group trees at a base the caller names, through the shared template.
 */
#include "account_trees.h"
#include "group_internal.h"
#include "kest/group.h"

int KESTGroupDBOpenFile(KESTGROUPDB **ppDb, const char *szBase)
{
    return kacct::OpenFile<kgroup::Kind>(ppDb, szBase);
}
