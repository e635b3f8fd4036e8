/*
 * Returns the library's result unchanged, so a positive value reaches the caller; only negative
 * ones are logged.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/group.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

int UpdateSmbAdminUsers(void)
{
    int r = KESTGroupAddDomainAdminGroup();
    if (r < 0)
        UPDT_STEP_ERR("Fail to add 'admin users' entry to smb.conf" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    return r;
}
