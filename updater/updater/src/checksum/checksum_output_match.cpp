/*
 * Compares the first two words of a command's first output line with the expected checksum and
 * size. They are compared as text, so "007" does not match "7".
 */
#include <algorithm>
#include <string_view>

#include "kest/updt_cksum.h"
#include "updt_cksum_internal.h"

using updt_cksum::NextWord;

int ChecksumOutputMatch(const char *szOutput, const char *szCrc, const char *szSize)
{
    if (szOutput == nullptr || szCrc == nullptr || szSize == nullptr)
        return CKSUM_ERR_MISMATCH;
    std::string_view line(szOutput);
    // Without a newline find() gives npos, and the line is then cut at 511 characters.
    line = line.substr(0, std::min(line.find('\n'), size_t(511)));
    if (line.empty())
        return CKSUM_ERR_MISMATCH;
    std::string_view crc = NextWord(line, 15);
    std::string_view size = NextWord(line, 15);
    if (crc.empty() || size.empty())
        return CKSUM_ERR_MISMATCH;
    return crc == szCrc && size == szSize ? CKSUM_OK : CKSUM_ERR_MISMATCH;
}
