/*
 * Splits one "attr=value" text at its first '=', so "a=b=c" gives "a" and "b=c". Spaces are kept.
 */
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/ldap.h"

int KESTLDAPRdnPairExtract(const char *szRDN, char *szAttr, int cbAttr, char *szVal, int cbVal)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szRDN)) return -1;
    const char *eq = std::strchr(szRDN, '=');
    if (eq == nullptr) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    // Either output may be left out with a null pointer or a size of 0; text too long for its
    // buffer is cut without an error.
    if (szAttr != nullptr && cbAttr > 0) std::snprintf(szAttr, size_t(cbAttr), "%.*s", int(eq - szRDN), szRDN);
    if (szVal != nullptr && cbVal > 0) std::snprintf(szVal, size_t(cbVal), "%s", eq + 1);
    syslog(LOG_DEBUG, "%s:%d Extract Attr: [%.*s], Val: [%s] from [%s]", KLIB_SRC, __LINE__, int(eq - szRDN), szRDN,
           eq + 1, szRDN);
    return 0;
}
