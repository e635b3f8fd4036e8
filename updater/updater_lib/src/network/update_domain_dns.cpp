#include <netinet/in.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/updt_network.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateDomainDNS(void)
{
    // Room for the longest address text (IPv6 ending in IPv4 form).
    char szDNS[INET6_ADDRSTRLEN] = "";
    int has = updtstep::KeyPresent(SZF_KEST_INFO, "domain_dns");
    if (has == 0)
        return 0;
    // A value that does not fit is no address: kept for the user, and the
    // failure shows, rather than being taken for an absent key.
    if (has < 0 || KLIBCFileGetKeyValue(SZF_KEST_INFO, "domain_dns", szDNS, sizeof szDNS, 0) <= 0) {
        if (KLIBCErrGet() == ERR_BUFFER_TOO_SMALL)
            UPDT_STEP_ERR("domain_dns in %s is longer than %d characters." UPDT_KERR_FMT, SZF_KEST_INFO,
                          int(sizeof szDNS) - 1, UPDT_KERR_ARGS);
        else
            UPDT_STEP_ERR("Failed to get domain_dns in %s." UPDT_KERR_FMT, SZF_KEST_INFO, UPDT_KERR_ARGS);
        return -1;
    }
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
