/*
 * Wraps UPDTRemoveALB as a step, turning any nonzero result into -1.
 */
#include "kest/updt_network.h"
#include "step/step_log.h"

int UpdateRemoveALB(void)
{
    int err = 0;
    if (UPDTRemoveALB() != 0) {
        UPDT_STEP_ERR("Failed to remove ALB");
        err = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
