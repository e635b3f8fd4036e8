#include <cstdio>
#include <string_view>
#include <syslog.h>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

enum class Step { Ok, WriteFailed, RemoveFailed };

// One line of the target: dropped when its key is to be deleted, replaced
// when it is to be set (the first line of a key only), else copied. keyBuf
// ends up holding the line's key ("" for a line without one).
Step MoveLine(FILE *out, std::string_view line, KLIBSZHASH *pSet, KLIBSZHASH *pDelete,
              const char *fmt, kfile::Buf *trimBuf, kfile::Buf *keyBuf, int *count, bool *oom)
{
    keyBuf->Clear();
    std::string_view trimmed, key;
    if (!kfile::Trim(line, trimBuf, &trimmed)) {
        *oom = true;
        return Step::Ok;
    }
    kfile::KeyPiece kp;
    // Unlike the readers, blanks before '#' or ';' still make a comment here.
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '\n' ||
        !kfile::FindKeyPiece(trimmed, &kp))
        return kfile::Put(out, line) ? Step::Ok : Step::WriteFailed;
    if (!kfile::Trim(trimmed.substr(kp.begin, kp.end - kp.begin), keyBuf, &key)) {
        *oom = true;
        return Step::Ok;
    }
    const char *szKey = keyBuf->c_str();
    if (pDelete != nullptr && KLIBCSzHashGetValue(pDelete, szKey) != nullptr) {
        if (KLIBCSzHashRemoveKey(pDelete, szKey) == nullptr) {
            syslog(LOG_ERR, "%s:%d KLIBCSzHashRemoveKey() szKey=%s", KLIB_SRC, __LINE__, szKey);
            return Step::RemoveFailed;
        }
        ++*count;
        return Step::Ok;
    }
    const char *value = KLIBCSzHashGetValue(pSet, szKey);
    if (value == nullptr) return kfile::Put(out, line) ? Step::Ok : Step::WriteFailed;
    if (fprintf(out, fmt, szKey, value) < 0) return Step::WriteFailed;
    if (KLIBCSzHashRemoveKey(pSet, szKey) == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCSzHashRemoveKey() szKey=%s", KLIB_SRC, __LINE__, szKey);
        return Step::RemoveFailed;
    }
    ++*count;
    return Step::Ok;
}

} // namespace

int KLIBCFileSetKeys(const char *szFile, KLIBSZHASH *pSet, KLIBSZHASH *pDelete, const char *szFormat)
{
    bool oom = false;
    if (szFile == nullptr || pSet == nullptr || !KLIBCFileCheckFormat(szFormat) ||
        kfile::HashHasBadPair(pSet, &oom)) {
        KLIB_ERR(oom ? ERR_OUT_OF_MEMORY : ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *fmt = szFormat != nullptr ? szFormat : "%s=%s\n";

    kfile::FileRewrite rw;
    uint32_t e = rw.Open(szFile);
    if (e != 0 && !rw.Missing()) {
        KLIB_ERR(e);
        return -1;
    }
    // A missing target becomes a new file of the caller's.
    const bool missing = e != 0;
    if ((e = missing ? rw.BeginNew(szFile, 0644) : rw.Begin()) != 0) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    int count = 0;
    bool endsWithNewline = true;
    if (!missing) {
        kfile::LineReader in(rw.Source());
        kfile::Buf trimBuf, keyBuf;
        std::string_view line;
        while (in.Next(&line)) {
            Step step = MoveLine(out, line, pSet, pDelete, fmt, &trimBuf, &keyBuf, &count, &oom);
            if (oom) break;
            if (step != Step::Ok) {
                // The key alone: the line's value may be a secret.
                syslog(LOG_ERR, "%s:%d KLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s",
                       KLIB_SRC, __LINE__, keyBuf.c_str(), fmt);
                KLIB_ERR(step == Step::WriteFailed ? ERR_WRITE_FAILED : ERR_NOT_FOUND);
                return -1;
            }
        }
        if (oom || in.OutOfMemory()) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (in.Failed()) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        endsWithNewline = in.LastEndedWithNewline();
    }

    // The keys not found in the file are appended, in the hash's slot order.
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    if (keys == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCSzHashEnumKey(pSet, &keys) < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCSzHashEnumKey() failed!", KLIB_SRC, __LINE__);
        KLIBCSzListFree(keys);
        return -1;
    }
    bool ok = true;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *key = keys->items[i];
        if (*key == '\0') continue;
        if (!endsWithNewline) ok = kfile::Put(out, "\n");
        endsWithNewline = true;
        ok = ok && fprintf(out, fmt, key, KLIBCSzHashGetValue(pSet, key)) >= 0;
        ++count;
    }
    KLIBCSzListFree(keys);
    if (!ok) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if ((e = rw.Commit()) != 0) {
        KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
        return -1;
    }
    return count;
}
