/*
 * Passes the lines of a file that are not comments to kfile::StorePair, which fills the caller's
 * hash, until one fails. The result is the hash's item count, so entries present beforehand are
 * included.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

int KLIBCFileGetPair(const char *szFile, KLIBSZHASH **ppHash)
{
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KLIBSZLIST *pair = KLIBCSzListAlloc(512);
    if (pair == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    kfile::Buf copy;
    std::string_view line;
    bool ok = true, oom = false;
    while (ok && in.Next(&line))
        if (!kfile::IsComment(line)) ok = kfile::StorePair(line, &copy, &pair, ppHash, &oom);
    // One list serves the whole file and is freed here, on success and failure alike.
    KLIBCSzListFree(pair);
    if (oom || in.OutOfMemory()) KLIB_ERR(ERR_OUT_OF_MEMORY);
    return ok && !in.OutOfMemory() ? (*ppHash)->nItems : -1;
}
