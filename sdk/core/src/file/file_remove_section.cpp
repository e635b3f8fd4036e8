/*
 * Hands the removal to KLIBCFileModifySection, with null or zero for every other argument.
 */
#include "kest/file.h"

int KLIBCFileRemoveSection(const char *szFile, const char *szSection)
{
    return KLIBCFileModifySection(szFile, szSection, nullptr, nullptr, 0, nullptr);
}
