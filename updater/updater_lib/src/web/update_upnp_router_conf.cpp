/*
 * Marks the default gateway as a upnp router in the port forwarding configuration, but only when
 * runupnpportmapping is "yes"; otherwise it returns 0 with nothing touched. The gateway is checked
 * before SetRouterType uses it as the section name, so a bad address ends in -1 with the file
 * unchanged.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/szhash.h"
#include "kest/updt_web.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

// The router's section gets router_type=upnp; a missing file or section is
// made with it (an unrecorded gateway is what this step is for).
int SetRouterType(const char *szGateway)
{
    // A folder already there is fine; other errors end the step before the file is looked at.
    if (mkdir("/etc/portforward", 0755) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (lstat(UPDT_WEB_ROUTER_CONF, &st) != 0) {
        std::string text = std::string("[") + szGateway + "]\nrouter_type=upnp\n";
        return errno == ENOENT && kfile::CreateNew(UPDT_WEB_ROUTER_CONF, 0644, text) == 0 ? 0 : -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(256);
    if (pHash == nullptr)
        return -1;
    int r = KLIBCSzHashSetValue(&pHash, "router_type", "upnp") < 0
                ? -1
                : KLIBCFileAddSection(UPDT_WEB_ROUTER_CONF, szGateway, pHash, "%s=%s\n");
    KLIBCSzHashFree(pHash);
    // Negative is a failure and positive ends the work; only 0 goes on to set the key in the
    // section.
    if (r != 0)
        return r < 0 ? -1 : 0;
    return KLIBCFileSetSectionValue(UPDT_WEB_ROUTER_CONF, szGateway, "router_type", "upnp", "%s=%s\n");
}

}  // namespace

int UpdateUPnPRouterConf(void)
{
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "runupnpportmapping", "yes", 0) != 1)
        return 0;
    // Room for the longest dotted IPv4 address, 15 characters and the NUL.
    char szGateway[16] = "";
    if (KESTNetDefaultGatewayGet(szGateway, sizeof szGateway) != 0) {
        UPDT_STEP_ERR("Failed to get default gateway.");
        return -1;
    }
    if (!KESTNetIsIPAddr(szGateway) || std::strcmp(szGateway, "0.0.0.0") == 0) {
        UPDT_STEP_ERR("InValied Gateway IP [%s]", szGateway);
        return -1;
    }
    if (SetRouterType(szGateway) != 0) {
        UPDT_STEP_ERR("Failed to set section of [%s] in file[%s]", szGateway, UPDT_WEB_ROUTER_CONF);
        return -1;
    }
    return 0;
}
