/*
 * Runs the kestuser.conf step and turns any nonzero result into -1, logging both outcomes.
 */
#include <syslog.h>

#include "kest/updt_account.h"
#include "step/step_log.h"

int UpdateUserConfInit(void)
{
    int err = 0;
    if (UPDTKestUserConfInit() != 0) {
        UPDT_STEP_ERR(" Create /etc/kestuser failed.");
        err = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
