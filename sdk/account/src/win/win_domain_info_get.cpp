/*
 * Looks up one key in the domain info file; bad arguments give -1 before the file is read.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/win.h"

int WINIDomainInfoGet(const char *szKey, char *szValue, int cbValue)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szKey) || !KLIB_ARG_OK(KLIB_NULL != szValue) ||
        !KLIB_ARG_OK(0 < cbValue))
        return -1;
    return KLIBCFileGetKeyValue(SZF_WIN_DOMAIN_INFO, szKey, szValue, cbValue, 0);
}
