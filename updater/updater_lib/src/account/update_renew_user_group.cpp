/*
 * Makes the group call even when the user call failed; either failure gives -1.
 */
#include "kest/updt_account.h"

int UpdateRenewUserGroup(void)
{
    int users = UPDTRemoveBrokenUsers();
    int groups = UPDTRenewBrokenGroups();
    return users < 0 || groups < 0 ? -1 : 0;
}
