/*
 * Splits a DN at its commas and appends the parts to the caller's list, which must already exist.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/ldap.h"
#include "kest/str.h"

int KESTLDAPRdnListExtract(const char *szDN, KLIBSZLIST **ppList)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDN) || !KLIB_ARG_OK(KLIB_NULL != ppList)) return -1;
    if (*ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != *ppList", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int before = (*ppList)->nItem;
    if (KLIBCStrTok(szDN, ",", ppList) < 0) return -1;
    // Counts only the parts added by this call: a list of 2 that grows to 5 returns 3.
    return (*ppList)->nItem - before;
}
