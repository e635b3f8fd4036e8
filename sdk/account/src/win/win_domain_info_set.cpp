/*
 * Formats a printf-style value and stores it under a key in the domain info file that
 * WINIDomainInfoGet reads.
 */
#include <cstdarg>
#include <cstdio>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/win.h"

int WINIDomainInfoSet(const char *szKey, const char *szFormat, ...)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szKey) || !KLIB_ARG_OK(KLIB_NULL != szFormat)) return -1;
    char value[1024];
    va_list ap;
    va_start(ap, szFormat);
    // The returned length leaves out the NUL, so 1023 characters fit and 1024 are refused.
    int n = std::vsnprintf(value, sizeof value, szFormat, ap);
    va_end(ap);
    // A cut value would be stored as if it were whole.
    if (n < 0 || size_t(n) >= sizeof value) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return KLIBCFileSetKeyValue(SZF_WIN_DOMAIN_INFO, szKey, value, nullptr) < 0 ? -1 : 0;
}
