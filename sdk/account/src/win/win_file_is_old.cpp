#include <sys/stat.h>

#include <cstdint>

#include "kest/plat_time.h"
#include "kest/win.h"

int WINIFileIsOld(const char *szPath)
{
    struct stat st;
    if (szPath == nullptr || stat(szPath, &st) != 0 || st.st_nlink == 0) return 1;
    // Unsigned: a modification time in the future counts as old.
    return uint32_t(KPlatTime() - st.st_mtime) > 300 ? 1 : 0;
}
