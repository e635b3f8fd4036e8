#include "kest/conf.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/updt_network.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateDomainDNS(void)
{
    char szDNS[32] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "domain_dns", szDNS, sizeof szDNS, 0) <= 0)
        return 0;
    // The old key stays until the resolver holds the server: a failed apply
    // is retried at the next run instead of losing the DNS server.
    if (KESTNetDnsSet(szDNS) != 0) {
        UPDT_STEP_ERR("Failed to set DNS [%s]." UPDT_KERR_FMT, szDNS, UPDT_KERR_ARGS);
        return -1;
    }
    if (updtstep::InfoKeyRemove("domain_dns") < 0) {
        UPDT_STEP_ERR("Failed to remove domain_dns in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    return 0;
}
