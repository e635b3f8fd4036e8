/*
 * Hands out the one locale name that collation and upper-casing share, checking it against a fixed
 * list on first use or when fForce is set.
 */
#include <cstring>

#include "unicode_internal.h"

// The collation and upper-casing locale; nothing sets it, so the ICU default
// rules apply.
static const char *sLocale = "";
// Set only after a successful check, so a failed one is repeated at the next call.
static bool sfChecked = false;

int KLIBCUnicodeGetLocale(int fForce, const char **pszLocale)
{
    static const char *const kSupported[] = {"",      "de_DE", "en_US", "es_ES",      "fr_FR",
                                             "it_IT", "ja_JP", "ko_KR", "pt_BR",      "zh__PINYIN",
                                             "zh_TW_STROKE"};
    if (nullptr == pszLocale) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!sfChecked || fForce) {
        bool fOk = false;
        for (const char *sz : kSupported)
            fOk = fOk || 0 == strcmp(sz, sLocale);
        if (!fOk) {
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        sfChecked = true;
    }
    *pszLocale = sLocale;
    // Success is 1, not 0, and callers compare with exactly that.
    return 1;
}
