/*
 * Routes an upgrade by suffix: exact matches go to the stream or resource upgrade, a "KEST" prefix
 * to the colon rename, and the chosen function's result is returned unchanged.
 */
#include <cstring>

#include "kest/ea.h"
#include "kest/err.h"

int KESTEAUpgradeBySuffix(const char *szPath, const char *szSuffix)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szSuffix)) {
        return -1;
    }
    if (std::strcmp(szSuffix, KESTEA_SUFFIX_STREAM) == 0) return KESTEAUpgrade(szPath);
    if (std::strcmp(szSuffix, KESTEA_SUFFIX_RESOURCE) == 0) return eaUpgradeResource(szPath);
    if (std::strncmp(szSuffix, "KEST", 4) == 0) return eaUpgradeColonName(szPath, szSuffix);
    KLIB_ERR(ERR_BAD_PARAMETERS);
    return -1;
}
