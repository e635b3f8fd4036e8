/*
 * Moves the MTUValue setting to the key eth0_mtu through InfoKeyMove, and returns -1 if the write
 * or the removal fails.
 */
#include "kest/updt_network.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateMTUKey(void)
{
    int err = 0;
    switch (updtstep::InfoKeyMove("MTUValue", "eth0_mtu", 32)) {
    case updtstep::KeyMove::kWriteFailed:
        UPDT_STEP_ERR("Failed to update MTUValue in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    case updtstep::KeyMove::kRemoveFailed:
        UPDT_STEP_ERR("Failed to remove MTUValue in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    // Every other outcome of the move leaves err at 0.
    default:
        break;
    }
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return err;
}
