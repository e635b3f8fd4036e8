/*
 * Checks the C arguments and lets kfile::MatchSection judge the line's cbLine bytes; an empty line
 * is simply no match.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection)
{
    if (szLine == nullptr || szSection == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (cbLine <= 0) return 0;
    return kfile::MatchSection(std::string_view(szLine, size_t(cbLine)), szSection) ? 1 : 0;
}
