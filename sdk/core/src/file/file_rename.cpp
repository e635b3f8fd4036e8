/*
 * Renames a path with rename(), which replaces an existing file at szNew.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileRename(const char *szOld, const char *szNew)
{
    if (szOld == nullptr || szNew == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return rename(szOld, szNew);
}
