/*
 * Looks up a code page setting in SZF_KEST_INFO by selector and turns its text into a numeric id;
 * the caller's variable is written only on success.
 */
#include "kest/conf.h"

#include "kest/err.h"
#include "kest/file.h"
#include "kest/unicode.h"

int KLIBCConfCodePageGet(int selector, int *pCodePage)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pCodePage)) {
        return -1;
    }
    const char *szKey = selector == KLIB_CP_SEL_MEDIA ? "codepage_mediaservice" : "codepage";
    // Room for seven characters and the terminator; the getter reports a longer value as an error.
    char value[8] = {};
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, value, sizeof value, 0) <= 0) {
        return -1;
    }
    int id = KLIBCUnicodeCodepageValueParse(selector, value);
    if (id < 0) {
        // A bad selector is recorded by the parser; an unknown language code is not.
        if (selector >= KLIB_CP_SEL_WIN && selector <= KLIB_CP_SEL_MEDIA) {
            KLIB_ERR(ERR_NOT_FOUND);
        }
        return -1;
    }
    *pCodePage = id;
    return 0;
}
