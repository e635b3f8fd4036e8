/*
 * Hands a section's new pairs to KLIBCFileModifySection with a fixed 1 as fifth argument, after
 * refusing a null hash.
 */
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                        const KLIBSZHASH *pHash, const char *szFormat)
{
    if (pHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return KLIBCFileModifySection(szFile, szSection, szNewName, pHash, 1, szFormat);
}
