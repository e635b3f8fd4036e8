#include "kest/net.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

int UPDTRemoveALB(void)
{
    KESTLINKAGGR bond = {};
    int err = 0;
    // Mode 2 is adaptive load balancing; 802.3ad and active-backup stay.
    if (KESTNetLinkAggrGet("bond0", &bond) == 0 && bond.mode == 2) {
        bond.mode = 3;
        if (KESTNetLinkAggrSet(&bond) != 0)
            err = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
