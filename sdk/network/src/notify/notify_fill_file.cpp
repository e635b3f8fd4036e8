/*
 * Fills the tags of a whole file and writes the result back through one rewrite. Commit is reached
 * only when the tags, the read and the write all succeeded.
 */
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "notify_internal.h"

namespace knotify {

int FillFile(const char *szFile, const KLIBSZHASH *pHash, const char *szSep)
{
    TagList tags;
    if (!HashTags(pHash, &tags)) return -1;
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(szFile)) {
        KLIB_ERR(e);
        return -1;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t got = read(rw.Source(), buf, sizeof buf);
        if (got < 0) {
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (got == 0) break;
        text.append(buf, size_t(got));
    }
    std::string out = FillTags(text, tags);
    // Joining comes after filling, so blanks inside the values become separators too; a null
    // separator keeps blanks and line breaks.
    if (szSep != nullptr) out = SmsJoin(out, szSep);
    uint32_t e = kfile::Put(rw.Out(), out) ? rw.Commit() : ERR_WRITE_FAILED;
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}

} // namespace knotify
