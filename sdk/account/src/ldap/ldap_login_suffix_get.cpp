/*
 * Gives the configured "login_suffix", or the domain name when that key is absent.
 */
#include "kest/err.h"
#include "kest/ldap.h"

int KESTLDAPLoginSuffixGet(char *szLoginSuffix, int cbLoginSuffix)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szLoginSuffix) || !KLIB_ARG_OK(0 < cbLoginSuffix)) return -1;
    int r = KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "login_suffix", szLoginSuffix, cbLoginSuffix);
    if (r == 1) return 0;
    // A read error is not absence, so it does not fall back.
    if (r < 0) return -1;
    return KESTLDAPDomainNameGet(szLoginSuffix, cbLoginSuffix);
}
