/*
 * Extracts the domain component of a DN through the helper shared with the full domain name, here
 * called with true as its second argument. The helper returns its error code, and this function
 * records it.
 */
#include <syslog.h>

#include <cstdio>
#include <new>
#include <string>

#include "kest/err.h"
#include "kest/ldap.h"
#include "ldap_internal.h"

int KESTLDAPDNDomainComponentGet(const char *szDN, char *szDomainComponent, int cbDomainComponent)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDN) || !KLIB_ARG_OK(KLIB_NULL != szDomainComponent) ||
        !KLIB_ARG_OK(0 < cbDomainComponent))
        return -1;
    try {
        std::string dc;
        if (uint32_t e = kldap::DnDomainName(szDN, true, &dc)) {
            KLIB_ERR(e);
            return -1;
        }
        // A short buffer cuts the text and the call still succeeds: "example" in 4 bytes becomes
        // "exa".
        std::snprintf(szDomainComponent, size_t(cbDomainComponent), "%s", dc.c_str());
        syslog(LOG_DEBUG, "%s:%d Extract Attr: [%s], Val: [%s] from [%s]", KLIB_SRC, __LINE__, "dc",
               szDomainComponent, szDN);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
