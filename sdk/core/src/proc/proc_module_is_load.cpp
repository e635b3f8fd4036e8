/*
 * Looks for a module's directory under /sys/module: 1 when present, 0 when absent, -1 on error.
 */
#include "kest/proc.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kest/err.h"

int KLIBCProcModuleIsLoad(const char *szModule)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szModule) || !KLIB_ARG_OK(0 != *szModule)) {
        return -1;
    }
    // A plain name: the path must stay one entry of /sys/module.
    if (std::strchr(szModule, '/') != nullptr || std::strcmp(szModule, ".") == 0 ||
        std::strcmp(szModule, "..") == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szPath[4096];
    int len = snprintf(szPath, sizeof szPath, "/sys/module/%s", szModule);
    // snprintf returns the length it needed, so a cut path is refused, not looked up under a
    // shortened name.
    if (!KLIB_ARG_OK(len < static_cast<int>(sizeof szPath))) {
        return -1;
    }
    struct stat st;
    if (stat(szPath, &st) != 0) {
        // Only a missing entry means "not loaded"; other stat failures leave the answer unknown.
        if (errno == ENOENT) {
            return 0;
        }
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        KLIB_ERR(ERR_NOT_DIRECTORY);
        return -1;
    }
    return 1;
}
