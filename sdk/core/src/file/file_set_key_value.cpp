#include <cstdio>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

// The text a key line keeps when its value is replaced: everything before the
// '=' that ends its key piece; for a line that is all key, the line without its
// trailing blanks (its newline must not end up inside the new line).
static std::string_view RawKeyText(std::string_view line, const kfile::KeyPiece &kp)
{
    if (kp.hasEq) return line.substr(0, kp.end);
    size_t end = line.find_last_not_of(" \t\r\n");
    return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

int KLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat)
{
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr || *szKey == '\0' ||
        kfile::BadKey(szKey) || kfile::HasLineBreak(szValue) || !KLIBCFileCheckFormat(szFormat)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *fmt = szFormat != nullptr ? szFormat : "%s=%s\n";

    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(szFile)) {
        if (!rw.Missing()) {
            KLIB_ERR(e);
            return -1;
        }
        // Created whole or not at all; a name taken meanwhile (a planted link
        // included) is not written through.
        e = rw.BeginNew(szFile, 0644);
        if (e == 0) e = fprintf(rw.Out(), fmt, szKey, szValue) < 0 ? ERR_WRITE_FAILED : rw.Commit();
        if (e != 0) {
            KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
            return -1;
        }
        return 1;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    kfile::LineReader in(rw.Source());
    kfile::Buf scratch, rawKey;
    std::string_view key(szKey), line;
    bool replaced = false, ok = true, oom = false;
    while (ok && in.Next(&line)) {
        kfile::KeyPiece kp;
        if (!kfile::IsKeyLine(line, key, &kp, &scratch, &oom)) {
            if (oom) break;
            ok = kfile::Put(out, line);
            continue;
        }
        if (replaced) continue; // every later line of the key goes
        replaced = true;
        if (!rawKey.Assign(RawKeyText(line, kp))) {
            oom = true;
            break;
        }
        ok = fprintf(out, fmt, rawKey.c_str(), szValue) >= 0;
    }
    // No line of the key: it goes at the end.
    if (ok && !oom && !in.Failed() && !replaced)
        ok = (in.LastEndedWithNewline() || kfile::Put(out, "\n")) && fprintf(out, fmt, szKey, szValue) >= 0;
    uint32_t e = oom ? ERR_OUT_OF_MEMORY : rw.Finish(in, ok, ERR_WRITE_FAILED, true);
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return 1;
}
