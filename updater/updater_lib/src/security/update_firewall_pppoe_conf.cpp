/*
 * Renames ppp0.conf back to pppoe.conf, the reverse of UpdateFirewallConf's first rename; a
 * missing ppp0.conf counts as success.
 */
#include <cerrno>

#include "kest/firewall.h"
#include "kest/updt_security.h"
#include "security/firewall_rename.h"
#include "step/step_log.h"

int UpdateFirewallPPPoEConf(void)
{
    if (updtsec::RenameRuleFile(SZD_FIREWALL "/ppp0.conf", SZD_FIREWALL "/pppoe.conf") != 0) {
        UPDT_STEP_ERR("rename /etc/firewall/ppp0.conf file failed! errno=%d/%m", errno);
        return -1;
    }
    return 0;
}
