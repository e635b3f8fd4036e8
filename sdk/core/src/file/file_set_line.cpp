/*
 * Replaces or drops one line of a file, or creates the file with the new line when it is missing.
 * A first pass finds the number of the matching line, a second copies the lines and swaps that
 * one. The rewrite begins only after a match, so without one the function returns 0 and writes
 * nothing.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (szFile == nullptr || szPattern == nullptr || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(szFile)) {
        // A missing target is created, holding the new line when there is one.
        if (rw.Missing()) e = kfile::CreateWithLine(szFile, szLine);
        if (e != 0) {
            KLIB_ERR(e);
            return -1;
        }
        return 1;
    }
    kfile::LineReader in(rw.Source());
    long match = -1;
    if (uint32_t e = kfile::FindMatch(&in, szPattern, flags, &match)) {
        KLIB_ERR(e);
        return -1;
    }
    if (match < 0) {
        KLIB_ERR(ERR_NOT_FOUND);
        return 0;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    std::string_view line;
    bool ok = true;
    // Counting starts at 0 again, so the reader must stand at the first line once the search is
    // over.
    for (long n = 0; ok && in.Next(&line); ++n) {
        if (n != match)
            ok = kfile::Put(out, line);
        else if (szLine != nullptr) // NULL drops the line
            ok = kfile::Put(out, szLine) && kfile::Put(out, "\n");
    }
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, true)) {
        KLIB_ERR(e);
        return -1;
    }
    return 1;
}
