/*
 * Accepts names that pass NameShapeOk with a count from 1 to 15.
 */
#include "account_internal.h"
#include "kest/group.h"

int KESTGroupNameIsValid(const char *szName)
{
    int n = 0;
    return kacct::NameShapeOk(szName, &n) && n > 0 && n <= 15 ? 1 : 0;
}
