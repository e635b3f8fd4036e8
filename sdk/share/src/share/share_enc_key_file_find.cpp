/*
 * Searches a folder for an entry whose part before the first '@' equals szName, ignoring case, and
 * copies out the first one readdir gives. Returns 1 when found, 0 when not, -1 on bad arguments or
 * an unreadable folder.
 */
#include <cstring>
#include <dirent.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/unicode.h"

int EncKeyFileFind(const char *szDir, const char *szName, char *szOut, int cbOut)
{
    if (szDir == nullptr || szName == nullptr || szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DIR *d = opendir(szDir);
    if (d == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int found = 0;
    while (dirent *e = readdir(d)) {
        const char *at = std::strchr(e->d_name, '@');
        if (at == nullptr) continue;
        // The name before the first '@', at most a share name's 491 bytes.
        size_t len = size_t(at - e->d_name);
        if (len == 0 || len > 491) continue;
        char prefix[492];
        std::memcpy(prefix, e->d_name, len);
        prefix[len] = '\0';
        if (KLIBCUnicodeUTF8StrCaseCmp(prefix, szName) != 0) continue;
        // The closing NUL needs room too: with cbOut 512, a 511-byte entry fits; a longer one is
        // skipped.
        if (std::strlen(e->d_name) >= size_t(cbOut)) continue;
        std::memcpy(szOut, e->d_name, std::strlen(e->d_name) + 1);
        found = 1;
        break;
    }
    closedir(d);
    return found;
}
