/*
 * Copies a fixed table of four file names into the caller's array. cbTable is a size in bytes, not
 * rows, and caps the copy; zero or less is refused.
 */
#include "kest/system.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"

namespace {

const char kImageNames[4][KEST_PATCH_FILE_NAME_LEN] = {"zImage", "rd.bin", "updater", "VERSION"};

} // namespace

int KESTSystemPatchFileGet(char (*pszTable)[KEST_PATCH_FILE_NAME_LEN], int cbTable, int *pCount)
{
    if (pszTable == nullptr || pCount == nullptr || cbTable <= 0) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", KLIB_SRC, __LINE__);
        return -1;
    }
    memcpy(pszTable, kImageNames, std::min<size_t>(size_t(cbTable), sizeof kImageNames));
    *pCount = 4;
    return 0;
}
