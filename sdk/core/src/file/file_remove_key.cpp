/*
 * Copies a file line by line into a temporary, leaving out the lines IsKeyLine matches, and puts
 * the copy in place only when at least one was left out.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileRemoveKey(const char *szFile, const char *szKey)
{
    // An empty key would match every blank line.
    if (szFile == nullptr || szKey == nullptr || *szKey == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(szFile)) {
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    kfile::Buf scratch;
    std::string_view key(szKey), line;
    int count = 0;
    bool ok = true, oom = false;
    while (ok && !oom && in.Next(&line)) {
        kfile::KeyPiece kp;
        // False can also mean that memory ran out, so oom is checked before the line is kept.
        if (kfile::IsKeyLine(line, key, &kp, &scratch, &oom))
            ++count;
        else if (!oom)
            ok = kfile::Put(rw.Out(), line);
    }
    // On oom Finish is skipped, and rw's destructor discards the temporary.
    uint32_t e = oom ? ERR_OUT_OF_MEMORY : rw.Finish(in, ok, ERR_WRITE_FAILED, count > 0);
    if (e != 0) {
        KLIB_ERR(e);
        return e == ERR_NOT_FOUND ? 0 : -1;
    }
    return count;
}
