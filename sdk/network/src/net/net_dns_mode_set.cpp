/*
 * Stores the DNS mode, which must be exactly "static" or "auto", then runs KESTNetDnsUpdate. The
 * mode is written first because the update chooses its source by it.
 */
#include <cstring>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/net.h"

int KESTNetDnsModeSet(const char *szMode)
{
    if (szMode == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "((void *)0) != szMode", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (std::strcmp(szMode, "static") != 0 && std::strcmp(szMode, "auto") != 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCINFOSetKeyValue("dns_mode", szMode) != 0) return -1;
    // A failed update gives -1 but leaves the new mode stored.
    return KESTNetDnsUpdate() == 0 ? 0 : -1;
}
