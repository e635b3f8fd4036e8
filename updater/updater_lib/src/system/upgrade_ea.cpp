/*
 * Touches kesteaupgrade.init, creating it when missing, and returns 0 whatever the command's
 * result.
 */
#include <cstdio>

#include "kest/updt.h"
#include "system/system_step.h"

int UpgradeEA(void)
{
    char szCmd[128];
    snprintf(szCmd, sizeof szCmd, "/bin/touch %s", "/var/spool/kesteaupgrade.init");
    UPDTExecute(szCmd);
    UPDT_STEP_ERR("%s, err = 0", __func__);
    return 0;
}
