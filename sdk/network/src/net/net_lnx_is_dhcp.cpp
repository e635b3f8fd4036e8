/*
 * Tells whether an interface's ifcfg file sets BOOTPROTO to dhcp, reading it under the shared host
 * lock. The query can also write: when no value is read, it tries to set BOOTPROTO to static.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "net_internal.h"

static int IsDhcpLocked(const char *szIfname)
{
    char szPath[128], szProto[16] = {};
    std::snprintf(szPath, sizeof szPath, SZF_NET_IFCFG_FMT, szIfname);
    if (KLIBCFileGetKeyValue(szPath, "BOOTPROTO", szProto, sizeof szProto, 0) <= 0) {
        syslog(LOG_ERR, "%s(%d) Get BOOTPROTO failed.(%X)", "BlKESTLnxIsDHCP", __LINE__, KLIBCErrGet());
        // Written under the shared hold: an atomic replace, and every concurrent
        // reader writes the same line.
        if (KLIBCFileSetKeyValue(szPath, "BOOTPROTO", "static", "%s=%s\n") < 0)
            syslog(LOG_ERR, "%s(%d) KLIBCFileSetKeyValue(%s, BOOTPROTO, static) failed.(%X)", "BlKESTLnxIsDHCP",
                   __LINE__, szPath, KLIBCErrGet());
        // The answer is 0 whether or not the write worked.
        return 0;
    }
    // The match is exact: "DHCP" gives 0.
    return std::strcmp(szProto, "dhcp") == 0 ? 1 : 0;
}

int BlKESTLnxIsDHCP(const char *szIfname)
{
    // Bad names and a failed lock give 0 too, so callers cannot tell them from a static interface.
    if (!KLIB_ARG_OK(KLIB_NULL != szIfname) || !KLIB_ARG_OK(knet::IfNameValid(szIfname))) return 0;
    if (KLIBCFileLock(knet::kHostShared, 5) != 0) {
        syslog(LOG_ERR, "%s(%d) KLIBCFileLock failed.", "BlKESTLnxIsDHCP", __LINE__);
        return 0;
    }
    int rc = IsDhcpLocked(szIfname);
    KLIBCFileUnlock(knet::kHostBit);
    return rc;
}
