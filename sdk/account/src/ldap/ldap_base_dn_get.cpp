/*
 * Reads "base" from the nslcd configuration; a missing key fails like a read error.
 */
#include "kest/err.h"
#include "kest/ldap.h"

int KESTLDAPBaseDNGet(char *szBaseDN, int cbBaseDN)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szBaseDN) || !KLIB_ARG_OK(0 < cbBaseDN)) return -1;
    return KESTLDAPInfoGetFromConf(SZF_LDAP_NSLCD_CONF, "base", szBaseDN, cbBaseDN) == 1 ? 0 : -1;
}
