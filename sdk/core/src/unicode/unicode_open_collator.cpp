/*
 * Opens the ICU collator for the shared locale on first use and keeps it in a static, so callers
 * must not close it. A failed open is not remembered and the next call tries again.
 */
#include <unicode/ucol.h>

#include "unicode_internal.h"

UCollator *KLIBCUnicodeOpenCollator(void)
{
    static UCollator *spColl = nullptr;
    if (nullptr != spColl)
        return spColl;
    const char *szLocale = nullptr;
    if (1 != KLIBCUnicodeGetLocale(0, &szLocale))
        return nullptr;
    UErrorCode e = U_ZERO_ERROR;
    UCollator *p = ucol_open(szLocale, &e);
    if (U_FAILURE(e) || nullptr == p) {
        if (nullptr != p)
            ucol_close(p);
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    spColl = p;
    return spColl;
}
