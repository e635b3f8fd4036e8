/*
 * Looks a key up in the name tree through the shared helper; a null database becomes a null tree.
 */
#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"

int KESTUserDBCheckExists(KESTUSERDB *pDb, const char *szKey, int cbKey, char *szName, int cbName)
{
    return kacct::CheckExists(pDb != nullptr ? pDb->pPWDName : nullptr, szKey, cbKey, szName, cbName,
                              ERR_USER_NOT_FOUND);
}
