/*
 * Gives bond0_mtu the value of eth0_mtu when bond0 is the interface found and has no MTU of its
 * own.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

int UpgradeBondMTUKey(void)
{
    KLIBNETIFINFO ifs[32] = {};
    char szBondMTU[16] = "";
    char szMTU[32] = "";
    int err = 0;
    // The order matters: each test guards the next, and the write comes last. An unmet condition
    // returns 0; only a failed write gives -1.
    if (KLIBNetGetInterfaceInfo(ifs, 32, KNET_IF_LOGICAL) == 1 && strcmp(ifs[0].szName, "bond0") == 0 &&
        KLIBCFileGetKeyValue(SZF_KEST_INFO, "bond0_mtu", szBondMTU, sizeof szBondMTU, 0) == 0 &&
        KLIBCFileGetKeyValue(SZF_KEST_INFO, "eth0_mtu", szMTU, sizeof szMTU, 0) > 0 &&
        KLIBCINFOSetKeyValue("bond0_mtu", szMTU) != 0) {
        UPDT_STEP_ERR("Failed to update [%s] in /etc/kestinfo.conf.", "bond0_mtu");
        err = -1;
    }
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return err;
}
