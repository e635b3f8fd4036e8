/*
 * Rebuilds an absolute path so that its last component can be stored on FAT; the folder part is
 * copied as it stands. Trailing slashes are dropped, so "/a/b:c?/" becomes "/a/b-c-".
 */
#include <cstring>
#include <string_view>

#include "kest/copy.h"
#include "kest/err.h"

int KESTCopyStrReplaceFatReservedChar(const char *szPath, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szOut) || !KLIB_ARG_OK(outSize >= 1) ||
        !KLIB_ARG_OK('/' == szPath[0]) || !KLIB_ARG_OK(0 != std::strcmp(szPath, "/"))) {
        return -1;
    }
    // dirname and basename as the standard functions give them.
    std::string_view path(szPath);
    size_t end = path.find_last_not_of('/');
    std::string_view dir = "/", base = "/";
    if (end != std::string_view::npos) {
        path = path.substr(0, end + 1);
        size_t slash = path.rfind('/');
        base = path.substr(slash + 1);
        size_t dirEnd = path.find_last_not_of('/', slash);
        if (dirEnd != std::string_view::npos) dir = path.substr(0, dirEnd + 1);
    }
    // A cut name would create the file under another name than the one asked.
    if (dir.size() + 1 + base.size() + 1 > static_cast<size_t>(outSize)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szOut, dir.data(), dir.size());
    szOut[dir.size()] = '/';
    char *out = szOut + dir.size() + 1;
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        // One character replaces one, so the length checked above still holds, but "a:b" and "a?b"
        // both become "a-b".
        out[i] = std::strchr("\"*/:<>?\\|\n\r", c) != nullptr && c != '\0' ? '-' : c;
    }
    out[base.size()] = '\0';
    return 0;
}
