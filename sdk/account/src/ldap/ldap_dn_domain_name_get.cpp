/*
 * Turns a DN into its domain name, which is delivered whole or not at all: the output buffer is
 * written only after every check has passed.
 */
#include <cstring>
#include <new>
#include <string>

#include "kest/err.h"
#include "kest/ldap.h"
#include "ldap_internal.h"

int KESTLDAPDNDomainNameGet(const char *szDN, char *szDomainName, int cbDomainName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDN) || !KLIB_ARG_OK(KLIB_NULL != szDomainName) ||
        !KLIB_ARG_OK(0 < cbDomainName))
        return -1;
    try {
        std::string name;
        if (uint32_t e = kldap::DnDomainName(szDN, false, &name)) {
            KLIB_ERR(e);
            return -1;
        }
        // Equal length fails too, as the NUL needs a byte: "example.com" has 11 characters and
        // needs a buffer of 12.
        if (name.size() >= size_t(cbDomainName)) {
            KLIB_ERR(ERR_DN_TOO_LONG);
            return -1;
        }
        std::memcpy(szDomainName, name.c_str(), name.size() + 1);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
