#include <syslog.h>

#include <charconv>
#include <cstring>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/win.h"

int WINIDomainInfoCachedDCGet(const char *szServerKey, const char *szTimeKey, char *szDC, int cbDC)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szServerKey) || !KLIB_ARG_OK(KLIB_NULL != szTimeKey) ||
        !KLIB_ARG_OK(KLIB_NULL != szDC) || !KLIB_ARG_OK(0 < cbDC))
        return -1;
    int r = WINIDomainInfoGet(szServerKey, szDC, cbDC);
    if (r <= 0) return r;
    char when[1024] = "";
    r = WINIDomainInfoGet(szTimeKey, when, sizeof when);
    if (r < 0) return -1;
    // A name stored without its time is taken as it is.
    if (r == 0) return 1;
    long long t = 0;
    std::from_chars(when, when + std::strlen(when), t);
    // A time in the future counts as fresh.
    return (long long)KPlatTime() - t <= 30 ? 1 : 0;
}
