/*
 * Looks up an interface's IPADDR text, in the DHCP info file when the interface runs on DHCP and
 * in its ifcfg file otherwise.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/net.h"
#include "net_internal.h"

int KESTLnxGetIP(const char *szIfname, char *szBuf, int cbBuf)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szIfname) || !KLIB_ARG_OK(knet::IfNameValid(szIfname)) ||
        !KLIB_ARG_OK(KLIB_NULL != szBuf) || !KLIB_ARG_OK(0 < cbBuf))
        return -1;
    if (KESTNetIsDevTypeMatch(szIfname, KNET_IF_LOGICAL) != 1) {
        // Not a logical interface is no error: the buffer is zeroed and the result is 0, against 1
        // for found and -1 for failed.
        std::memset(szBuf, 0, size_t(cbBuf));
        return 0;
    }
    char szPath[128];
    std::snprintf(szPath, sizeof szPath, BlKESTLnxIsDHCP(szIfname) == 1 ? SZF_NET_DHCP_INFO_FMT : SZF_NET_IFCFG_FMT,
                  szIfname);
    if (KLIBCFileGetKeyValue(szPath, "IPADDR", szBuf, cbBuf, 0) <= 0) {
        szBuf[0] = '\0';
        syslog(LOG_ERR, "%s:%d Failed to KLIBCFileGetKeyValue(IPADDR) kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    return 1;
}
