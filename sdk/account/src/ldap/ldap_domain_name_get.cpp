/*
 * Derives the domain name from the configured base DN: the DN is read first, then converted, and a
 * failure of either step ends the call with -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/ldap.h"

int KESTLDAPDomainNameGet(char *szDomainName, int cbDomainName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDomainName) || !KLIB_ARG_OK(0 < cbDomainName)) return -1;
    char dn[1024];
    if (KESTLDAPBaseDNGet(dn, sizeof dn) != 0 || KESTLDAPDNDomainNameGet(dn, szDomainName, cbDomainName) != 0)
        return -1;
    syslog(LOG_DEBUG, "%s:%d Extract domain name [%s] from  [%s] ", KLIB_SRC, __LINE__, szDomainName, dn);
    return 0;
}
