/*
 * Compares a key's value in a file with an expected string, ignoring ASCII letter case. The
 * caller's default is used only when the getter returns 0.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"

static bool EqualIgnoringAsciiCase(const char *a, const char *b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
    // True only if both strings ended together, so "yes" does not equal "yes1".
    return *a == *b;
}

int KLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpect, int defValue)
{
    if (szFile == nullptr || szKey == nullptr || szExpect == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    char value[512] = {};
    int r = KLIBCFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
    if (r == 0) return defValue;
    // A read error gives 0, not the default; a value of 512 characters or more also ends here.
    if (r < 0) {
        syslog(LOG_DEBUG, "%s:%d KLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               szKey, KLIBCErrGet(), KLIBCErrGetFile() ? KLIBCErrGetFile() : "", KLIBCErrGetLine());
        return 0;
    }
    return EqualIgnoringAsciiCase(value, szExpect) ? 1 : 0;
}
