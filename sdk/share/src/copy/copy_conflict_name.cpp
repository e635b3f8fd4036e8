/*
 * Finds a free name for a copy by putting a number before the extension, from 1 to 98: "a/b.txt"
 * gives "a/b (1).txt", then "a/b (2).txt".
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "kest/copy.h"
#include "kest/err.h"

int copyConflictName(const char *szName, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(KLIB_NULL != szOut) || !KLIB_ARG_OK(outSize > 0)) {
        return -1;
    }
    // The extension follows the last '.' of the last component, unless that
    // '.' is its first character (".profile" has none).
    std::string_view name(szName);
    size_t slash = name.rfind('/');
    // For "a.d/file" base is 4 and the last dot is at 1, so the name has no extension.
    size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    bool hasExt = dot != std::string_view::npos && dot > base;
    std::string_view stem = hasExt ? name.substr(0, dot) : name;
    std::string_view ext = hasExt ? name.substr(dot + 1) : std::string_view();
    for (int n = 1; n <= 98; ++n) {
        std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")";
        if (hasExt) candidate += "." + std::string(ext);
        // The extra byte is the terminator; a name that does not fit is refused, not cut.
        if (candidate.size() + 1 > static_cast<size_t>(outSize)) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        struct stat st;
        // lstat sees a dangling link as taken, and an error other than ENOENT moves on to the next
        // number.
        if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
            std::memcpy(szOut, candidate.c_str(), candidate.size() + 1);
            return 0;
        }
    }
    KLIB_ERR(ERR_EXISTS);
    return -1;
}
