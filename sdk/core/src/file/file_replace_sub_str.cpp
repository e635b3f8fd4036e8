/*
 * Replaces each occurrence of a substring, line by line, through a temporary that takes the file's
 * place only if something matched.
 */
#include <climits>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew)
{
    // An empty szOld would match at the same pos forever.
    if (szFile == nullptr || szOld == nullptr || *szOld == '\0' || szNew == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(szFile)) {
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view from(szOld), to(szNew), line;
    long count = 0;
    bool ok = true;
    while (ok && in.Next(&line)) {
        size_t pos = 0;
        // The search resumes behind the match in the source line, so inserted text is not searched
        // again: aa to a turns aaaa into aa, count 2.
        for (size_t hit; ok && (hit = line.find(from, pos)) != std::string_view::npos;
             pos = hit + from.size()) {
            ok = kfile::Put(rw.Out(), line.substr(pos, hit - pos)) && kfile::Put(rw.Out(), to);
            ++count;
        }
        ok = ok && kfile::Put(rw.Out(), line.substr(pos));
    }
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, count > 0)) {
        KLIB_ERR(e);
        return e == ERR_NOT_FOUND ? 0 : -1;
    }
    return count < INT_MAX ? int(count) : INT_MAX;
}
