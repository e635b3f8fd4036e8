/*
 * Moves the firewall rules in pppoe.conf to ppp0.conf and, with bonding on, those in eth0.conf to
 * bond0.conf. A failed first rename is logged and makes the result -1, but the second is still
 * tried.
 */
#include <cerrno>

#include "kest/firewall.h"
#include "kest/net.h"
#include "kest/updt_security.h"
#include "security/firewall_rename.h"
#include "step/step_log.h"

int UpdateFirewallConf(void)
{
    int ret = 0;
    if (updtsec::RenameRuleFile(SZD_FIREWALL "/pppoe.conf", SZD_FIREWALL "/ppp0.conf") != 0) {
        UPDT_STEP_ERR("rename /etc/firewall/pppoe.conf file failed! errno=%d/%m", errno);
        ret = -1;
    }
    if (KESTNetIsBonding() &&
        updtsec::RenameRuleFile(SZD_FIREWALL "/eth0.conf", SZD_FIREWALL "/bond0.conf") != 0) {
        UPDT_STEP_ERR("rename /etc/firewall/eth0.conf file failed! errno=%d/%m", errno);
        ret = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
