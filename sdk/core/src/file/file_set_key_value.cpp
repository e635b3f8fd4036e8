#include <cstdio>
#include <cstring>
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

// Where the key's bytes occur next in the lines, from pos on; npos for none.
// Every key line holds them, so only the lines found here need a closer look.
// strstr, many times quicker than memmem on a short key here, may run over
// the lines (a NUL ends what was read after them) but stops at a NUL in them.
static size_t FindKey(std::string_view lines, const char *szKey, size_t pos)
{
    const char *p = lines.data() + pos, *end = lines.data() + lines.size();
    while (p < end) {
        if (const char *hit = strstr(p, szKey))
            return hit < end ? size_t(hit - lines.data()) : std::string_view::npos;
        p += strlen(p) + 1;
    }
    return std::string_view::npos;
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
    std::string_view key(szKey), block;
    bool replaced = false, ok = true, oom = false;
    while (ok && !oom && in.NextLines(&block)) {
        size_t copied = 0; // bytes of the block written or dropped
        size_t from = 0;   // start of the first line not yet looked at
        for (size_t hit; ok && (hit = FindKey(block, szKey, from)) != std::string_view::npos;) {
            const void *nl = memrchr(block.data() + from, '\n', hit - from);
            size_t start = nl ? size_t(static_cast<const char *>(nl) - block.data()) + 1 : from;
            size_t end = block.find('\n', hit);
            from = end == std::string_view::npos ? block.size() : end + 1;
            std::string_view line = block.substr(start, from - start);
            kfile::KeyPiece kp;
            if (!kfile::IsKeyLine(line, key, &kp, &scratch, &oom)) {
                if (oom) break;
                continue;
            }
            ok = kfile::Put(out, block.substr(copied, start - copied));
            copied = from;
            if (replaced) continue; // every later line of the key goes
            replaced = true;
            if (!rawKey.Assign(RawKeyText(line, kp))) {
                oom = true;
                break;
            }
            ok = ok && fprintf(out, fmt, rawKey.c_str(), szValue) >= 0;
        }
        ok = ok && (oom || kfile::Put(out, block.substr(copied)));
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
