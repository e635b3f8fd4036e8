#include <cstring>
#include <dirent.h>

#include "kest/ea.h"

const char *eaNextDirEntry(DIR *dir)
{
    // One buffer for every caller, as the listing callers expect; the next
    // call overwrites it.
    static char s_name[256];
    if (dir == nullptr) return nullptr;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        size_t len = strnlen(e->d_name, sizeof s_name - 1);
        std::memcpy(s_name, e->d_name, len);
        s_name[len] = '\0';
        return s_name;
    }
    return nullptr;
}
