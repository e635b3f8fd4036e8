/*
 * Sets one key of a section by loading the section into a hash, changing the key there and writing
 * the section from the hash. Success is 0 here, while KLIBCFileSetSection reports it as 1.
 */
#include <syslog.h>

#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"

int KLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             const char *szValue, const char *szFormat)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szFile) || !KLIB_ARG_OK(KLIB_NULL != szSection) ||
        !KLIB_ARG_OK(KLIB_NULL != szKey) || !KLIB_ARG_OK(KLIB_NULL != szValue))
        return -1;
    if (szFormat == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != szFormat", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (kfile::BadKey(szKey) || kfile::BadSectionValue(szValue)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A missing or empty section cannot receive a value.
    int result = -1;
    // The old pairs must be loaded before the new one is set, and a failed step keeps the later
    // ones from running. Both hash calls take its address, so the free below uses the pointer they
    // leave.
    if (KLIBCFileGetSection(szFile, szSection, &hash) > 0 &&
        KLIBCSzHashSetValue(&hash, szKey, szValue) >= 0 &&
        KLIBCFileSetSection(szFile, szSection, nullptr, hash, szFormat) == 1)
        result = 0;
    KLIBCSzHashFree(hash);
    return result;
}
