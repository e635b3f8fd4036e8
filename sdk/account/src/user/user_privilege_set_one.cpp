/*
 * Passes one user to KLIBUserPrivilegeSet as a batch of one; a null pList requests deletion of the
 * record.
 */
#include "kest/err.h"
#include "kest/user.h"

int KLIBUserPrivilegeSetOne(const char *szUserName, const KLIBSZLIST *pList)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUserName)) return -1;
    return KLIBUserPrivilegeSet(&szUserName, &pList, 1);
}
