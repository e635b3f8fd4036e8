/*
 * Reads the address and netmask of an interface from a key=value file: the DHCP info file when the
 * interface uses DHCP, otherwise its ifcfg file. The public call validates the name before it
 * becomes part of a path and holds the host lock during the read, including any wait for the DHCP
 * file.
 */
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "kest/plat_time.h"
#include "net_internal.h"

static int ReadIfConfig(const char *szIfname, KESTNETINFO *pNetInfo)
{
    char szPath[128];
    if (BlKESTLnxIsDHCP(szIfname) == 1) {
        // The mode is stored before any read, so it stays changed even when the call then fails.
        pNetInfo->mode = 0;
        std::snprintf(szPath, sizeof szPath, SZF_NET_DHCP_INFO_FMT, szIfname);
        // The DHCP client may not have written its facts yet.
        for (int wait = 0; wait < 3 && access(szPath, F_OK) != 0; ++wait) KPlatSleep(1);
    } else {
        pNetInfo->mode = 1;
        std::snprintf(szPath, sizeof szPath, SZF_NET_IFCFG_FMT, szIfname);
    }
    // A result of 0 is refused like a negative one: both keys must yield a value for the call to
    // succeed.
    if (KLIBCFileGetKeyValue(szPath, "IPADDR", pNetInfo->szAddr, sizeof pNetInfo->szAddr, 0) <= 0) return -1;
    if (KLIBCFileGetKeyValue(szPath, "NETMASK", pNetInfo->szMask, sizeof pNetInfo->szMask, 0) <= 0) return -1;
    return 0;
}

int KESTNetGetIfIPConfig(const char *szIfname, KESTNETINFO *pNetInfo)
{
    if (szIfname == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "((void *)0) != szIfname", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pNetInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != pNetInfo", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!KLIB_ARG_OK(knet::IfNameValid(szIfname))) return -1;
    if (KLIBCFileLock(knet::kHostShared, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = ReadIfConfig(szIfname, pNetInfo);
    KLIBCFileUnlock(knet::kHostBit);
    return rc;
}
