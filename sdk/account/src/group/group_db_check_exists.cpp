/*
 * Hands the existence test of a group key to kacct::CheckExists on the name tree, with a null tree
 * when the database handle is null.
 */
#include "account_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupDBCheckExists(KESTGROUPDB *pDb, const char *szKey, int cbKey, char *szName, int cbName)
{
    return kacct::CheckExists(pDb != nullptr ? pDb->pGRPName : nullptr, szKey, cbKey, szName, cbName,
                              ERR_GROUP_NOT_FOUND);
}
