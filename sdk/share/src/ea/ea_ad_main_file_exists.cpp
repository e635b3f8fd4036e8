// One step of the AppleDouble check: reports under its source's name.
#undef KLIB_SRC
#define KLIB_SRC "ea_check_ad_file"
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "kest/ea.h"

int adMainFileExists(const char *szDir, const char *szAdName)
{
    if (szDir == nullptr || szAdName == nullptr || std::strlen(szAdName) <= 2) return 0;
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/%s", szDir, szAdName + 2);
    // A cut path would name another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 0;
    struct stat st;
    return lstat(path, &st) == 0 ? 1 : 0;
}
