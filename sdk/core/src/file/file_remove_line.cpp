/*
 * Drops the lines whose text equals szLine and returns how many; the file is replaced through a
 * temporary only when that is not zero.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileRemoveLine(const char *szFile, const char *szLine)
{
    if (szFile == nullptr || szLine == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(szFile)) {
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view text(szLine), line;
    int count = 0;
    bool ok = true;
    while (ok && in.Next(&line)) {
        // The whole line must match, so an empty szLine removes blank lines.
        if (kfile::StripNewline(line) == text)
            ++count;
        else
            ok = kfile::Put(rw.Out(), line);
    }
    // With a count of 0 Finish discards the copy and gives ERR_NOT_FOUND, returned as 0.
    if (uint32_t e = rw.Finish(in, ok, ERR_WRITE_FAILED, count > 0)) {
        KLIB_ERR(e);
        return e == ERR_NOT_FOUND ? 0 : -1;
    }
    return count;
}
