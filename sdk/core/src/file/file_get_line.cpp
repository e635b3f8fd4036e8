/*
 * Copies a matching line of a file, without its newline, into the caller's buffer: the first
 * match, or the last with KLIB_FILE_LAST_MATCH. The result is the length plus the terminator, 0
 * without a match and -1 on error.
 */
#include <climits>
#include <cstring>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags)
{
    if (szFile == nullptr || szPattern == nullptr || szBuf == nullptr || cbBuf <= 0 || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view pattern(szPattern), line;
    bool oom = false;
    long result = 0;
    while (in.Next(&line)) {
        if (!kfile::LineMatches(line, pattern, flags, &oom)) {
            if (oom) break;
            continue;
        }
        // Clearing the buffer removes a longer earlier match and supplies the terminator.
        std::memset(szBuf, 0, size_t(cbBuf));
        std::string_view text = kfile::StripNewline(line);
        result = text.size() < size_t(INT_MAX) ? long(text.size()) + 1 : long(INT_MAX);
        // A match that does not fit is not yet an error: under the last-match flag a later,
        // shorter one replaces it.
        if (result <= cbBuf) std::memcpy(szBuf, text.data(), text.size());
        if (!(flags & KLIB_FILE_LAST_MATCH)) break;
    }
    if (oom || in.OutOfMemory()) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (result > cbBuf) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (result == 0) {
        KLIB_ERR(ERR_NOT_FOUND);
        return 0;
    }
    return int(result);
}
