/*
 * Gives the path form used for index lookups. The result is either the caller's own pointer or
 * text in the caller's buffer, so it is valid only while both are. Absolute paths outside the
 * homes folder come back untouched, those below it go through realpath, and relative ones are
 * first joined to the working directory.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "kest/err.h"
#include "kest/index.h"

namespace {

// The closing slash keeps "/var/services/homes" itself and "/var/services/homes2" from matching.
constexpr char kHomes[] = "/var/services/homes/";

bool UnderHomes(const char *sz) { return std::strncmp(sz, kHomes, sizeof kHomes - 1) == 0; }

// The resolved form into szOut when it fits; szOut left alone otherwise.
void ResolveInto(const char *szPath, char *szOut, int cbOut)
{
    char resolved[PATH_MAX];
    if (realpath(szPath, resolved) != nullptr && std::strlen(resolved) < size_t(cbOut))
        std::memcpy(szOut, resolved, std::strlen(resolved) + 1);
}

} // namespace

const char *KESTIndexPathResolve(const char *szPath, char *szOut, int cbOut)
{
    if (szPath == nullptr || szOut == nullptr || cbOut < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (szPath[0] == '/') {
        if (!UnderHomes(szPath)) return szPath;
        // Left as given when it cannot be resolved.
        if (std::snprintf(szOut, cbOut, "%s", szPath) >= cbOut) return szPath;
        // szOut already holds the given path, so a failed resolve still returns usable text.
        ResolveInto(szPath, szOut, cbOut);
        return szOut;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        KLIB_ERR(ERR_SYSTEM);
        return nullptr;
    }
    const char *rel = std::strncmp(szPath, "./", 2) == 0 ? szPath + 2 : szPath;
    // Too long is an error here, unlike above, since the joined text exists nowhere else to fall
    // back on.
    if (std::snprintf(szOut, cbOut, "%s/%s", cwd, rel) >= cbOut) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    if (UnderHomes(szOut)) {
        char joined[PATH_MAX];
        std::snprintf(joined, sizeof joined, "%s", szOut);
        ResolveInto(joined, szOut, cbOut);
    }
    return szOut;
}
