/*
 * Reads one key of a section by loading the whole section into a temporary hash, which is freed
 * whether or not the key is found. The result is 0 or -1, not a length.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"

int KLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szValue, int cbValue)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szFile) || !KLIB_ARG_OK(KLIB_NULL != szSection) ||
        !KLIB_ARG_OK(KLIB_NULL != szKey) || !KLIB_ARG_OK(KLIB_NULL != szValue) ||
        !KLIB_ARG_OK(0 < cbValue))
        return -1;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int result = -1;
    // A missing section, one without pairs and a failed read all end as ERR_SECTION.
    if (KLIBCFileGetSection(szFile, szSection, &hash) <= 0) {
        KLIB_ERR(ERR_SECTION);
    } else if (const char *value = KLIBCSzHashGetValue(hash, szKey)) {
        snprintf(szValue, size_t(cbValue), "%s", value);
        result = 0;
    } else {
        KLIB_ERR(ERR_NOT_FOUND);
    }
    KLIBCSzHashFree(hash);
    return result;
}
