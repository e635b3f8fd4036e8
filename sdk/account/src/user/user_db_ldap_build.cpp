#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "user_internal.h"

int kuser::UserDBLDAPBuild(KESTUSERDB *pDb)
{
    char bound[16] = "";
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "ldapbinded", bound, sizeof bound, 0) <= 0 ||
        std::strcmp(bound, "yes") != 0)
        return 0;
    try {
        int n = 0;
        if (ListUsersBuild(pDb, kLdapUser, true, &n) != 0) return -1;
        if (n == 0) syslog(LOG_ERR, "%s:%d LDAP user build nothing", KLIB_SRC, __LINE__);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
