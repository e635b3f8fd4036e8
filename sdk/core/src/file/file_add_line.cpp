/*
 * Adds one line to a text file. With KLIB_FILE_INSERT_AFTER and no pattern it appends in place;
 * otherwise the file is rewritten, its lines copied across and the new one slipped in at a
 * computed position. A missing file is created through kfile::CreateWithLine on both routes. The
 * result is 1 when the line was added, 0 when the pattern matched nothing and -1 on error.
 */
#include <cerrno>
#include <fcntl.h>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

// Appends in place, without a temporary file.
static uint32_t AppendLine(int fd, std::string_view text)
{
    kfile::InPlaceWrite w;
    bool endsWithNewline = true;
    if (uint32_t e = w.Append(fd, &endsWithNewline)) return e;
    // Text written after an unterminated last line would merge with it, so the missing newline
    // goes in first.
    if ((!endsWithNewline && !kfile::Put(w.Out(), "\n")) || !kfile::Put(w.Out(), text) ||
        !kfile::Put(w.Out(), "\n"))
        return ERR_WRITE_FAILED;
    return w.Finish();
}

int KLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (szFile == nullptr || szLine == nullptr || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view text(szLine);
    const bool after = flags & KLIB_FILE_INSERT_AFTER;
    if (szPattern == nullptr && after) {
        // Never through a link: the line would land in whatever it points at.
        int fd = kfile::OpenInPlace(szFile, O_RDWR | O_NONBLOCK, KLIB_SRC, __LINE__);
        uint32_t e = fd >= 0             ? AppendLine(fd, text)
                     : errno == ENOENT ? kfile::CreateWithLine(szFile, szLine)
                                       : ERR_OPEN_FAILED;
        if (e != 0) {
            KLIB_ERR(e);
            return -1;
        }
        return 1;
    }

    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(szFile)) {
        // Only a missing file is recoverable: e then becomes the outcome of creating it, and 0
        // means the job is done.
        if (rw.Missing()) e = kfile::CreateWithLine(szFile, szLine);
        if (e != 0) {
            KLIB_ERR(e);
            return -1;
        }
        return 1;
    }
    kfile::LineReader in(rw.Source());
    long at = 0; // the new line goes before line number `at`; without a pattern at the top
    if (szPattern != nullptr) {
        long match = -1;
        if (uint32_t e = kfile::FindMatch(&in, szPattern, flags, &match)) {
            KLIB_ERR(e);
            return -1;
        }
        if (match < 0) {
            KLIB_ERR(ERR_NOT_FOUND);
            return 0;
        }
        // Indexes start at 0: a match on index 3 puts the line before index 4 when inserting
        // after, before index 3 otherwise.
        at = after ? match + 1 : match;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    std::string_view line;
    bool ok = true;
    long n = 0;
    for (; ok && in.Next(&line); ++n) {
        if (n == at) ok = kfile::Put(out, text) && kfile::Put(out, "\n");
        ok = ok && kfile::Put(out, line);
    }
    // The loop ends without reaching `at` when the match was the last line: three lines and a
    // match on index 2 give at = 3 and n = 3. An empty file without a pattern gets here with both
    // at 0.
    if (ok && !in.Failed() && at >= n) // after the last line
        ok = (in.LastEndedWithNewline() || kfile::Put(out, "\n")) && kfile::Put(out, text) &&
             kfile::Put(out, "\n");
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, true)) {
        KLIB_ERR(e);
        return -1;
    }
    return 1;
}
