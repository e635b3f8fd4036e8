/*
 * Reads key and value pairs, split at a delimiter character, into the caller's hash. A wanted list
 * limits which keys are taken; a null or empty one takes them all. With a list, a key is crossed
 * off once found, and reading stops as soon as the list is empty. The result is the hash's item
 * count, so entries present beforehand are included.
 */
#include <string_view>
#include <syslog.h>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

int KLIBCFileGetKeys(const char *szFile, const KLIBSZLIST *pWanted, KLIBSZHASH **ppHash,
                     const char *szDelim)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr || szDelim == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *work = KLIBCSzListAlloc(512);
    if (work == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A copy, so that found keys can be crossed off without touching the caller's list.
    if (pWanted != nullptr && KLIBCSzListOr(&work, pWanted, 0) == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCSzListOr() failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        KLIBCSzListFree(work);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIBCSzListFree(work);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // Fixed before the loop, since crossing off found keys also brings nItem down to 0.
    const bool all = work->nItem == 0;
    std::string_view delim(szDelim), line, key, value;
    kfile::Buf keyBuf, valueBuf;
    bool oom = false;
    while (in.Next(&line)) {
        if (kfile::IsComment(line)) continue;
        // szDelim is a set of characters, and leading ones are skipped. With "=" as the set,
        // "a=b=c" splits at the first delimiter into the key "a" and the value "b=c".
        size_t begin = line.find_first_not_of(delim);
        if (begin == std::string_view::npos) continue;
        size_t end = line.find_first_of(delim, begin);
        if (end == std::string_view::npos || end + 1 >= line.size()) continue; // no value text
        if (!kfile::Trim(line.substr(begin, end - begin), &keyBuf, &key) ||
            !kfile::Trim(line.substr(end + 1), &valueBuf, &value)) {
            oom = true;
            break;
        }
        if (all) {
            KLIBCSzHashSetValue(ppHash, keyBuf.c_str(), valueBuf.c_str());
            continue;
        }
        int idx = KLIBCSzListFind(work, keyBuf.c_str());
        if (idx < 0) continue;
        KLIBCSzHashSetValue(ppHash, keyBuf.c_str(), valueBuf.c_str());
        KLIBCSzListRemove(work, idx);
        if (work->nItem == 0) break;
    }
    KLIBCSzListFree(work);
    if (oom || in.OutOfMemory()) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return (*ppHash)->nItems;
}
