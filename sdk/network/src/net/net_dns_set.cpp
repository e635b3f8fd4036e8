/*
 * Writes one checked address as the only line of SZF_RESOLV_STATIC, then sets the DNS mode to
 * static, which starts the update that installs it. The file has to come first, because a static
 * update without it does nothing.
 */
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/net.h"
#include "kestcore/file_rewrite.h"

int KESTNetDnsSet(const char *szDNS)
{
    int family = szDNS != nullptr && *szDNS != '\0' ? checkDNSIp(szDNS) : 0;
    if (family == 0) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "FALSE != checkDNSIp(szDNS)", family);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // What an older run left under the fixed temporary name.
    unlink(SZF_RESOLV_STATIC ".tmp");
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginReplace(SZF_RESOLV_STATIC, 0644);
    if (e == 0) e = fprintf(rw.Out(), "nameserver\t%s\n", szDNS) < 0 ? ERR_WRITE_FAILED : rw.Commit();
    if (e != 0) {
        rw.Abort();
        // Only a rename failure keeps its own code; other failures are reported as
        // ERR_OPEN_FAILED.
        KLIB_ERR(e == ERR_RENAME_FAILED ? e : ERR_OPEN_FAILED);
        return -1;
    }
    return KESTNetDnsModeSet("static") == 0 ? 0 : -1;
}
