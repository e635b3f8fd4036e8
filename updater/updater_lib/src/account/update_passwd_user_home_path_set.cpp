/*
 * Runs the passwd rewrite as an upgrade step: any nonzero result becomes -1, and success is logged
 * too.
 */
#include <syslog.h>

#include "kest/updt_account.h"
#include "step/step_log.h"

int UpdatePasswdUserHomePathSet(void)
{
    int err = 0;
    if (UPDTpasswdRewrite() != 0) {
        UPDT_STEP_ERR("Rewrite /etc/passwd user home failed.");
        err = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
