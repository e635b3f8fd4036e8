/*
 * Passes szBase opens and live rebuilds to the kacct templates for the user Kind.
 */
#include "account_trees.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTUserDBOpenFile(KESTUSERDB **ppDb, const char *szBase)
{
    return kacct::OpenFile<kuser::Kind>(ppDb, szBase);
}

int KESTUserDBRebuild(void)
{
    return kacct::RebuildLive<kuser::Kind>();
}
