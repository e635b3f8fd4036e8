/*
 * Passes a counted buffer, which needs no terminator, to kfile::IsSectionLine; null or empty input
 * gives 0.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/file.h"

int KLIBCFileIsSectionLine(const char *szLine, int cbLine)
{
    if (szLine == nullptr || cbLine <= 0) return 0;
    return kfile::IsSectionLine(std::string_view(szLine, size_t(cbLine))) ? 1 : 0;
}
