/*
 * Loads the pairs of one section into the caller's hash. Lines are only tested against the section
 * name until the wanted header is found, then stored until the next line that starts with '['. A
 * section that is not found adds nothing, and the result is still the hash's item count.
 */
#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

int KLIBCFileGetSection(const char *szFile, const char *szSection, KLIBSZHASH **ppHash)
{
    return kfile::GetSectionAt(szFile, szSection, 0, ppHash);
}

int kfile::GetSectionAt(const char *szFile, const char *szSection, int nth, KLIBSZHASH **ppHash)
{
    if (szFile == nullptr || szSection == nullptr || ppHash == nullptr || *ppHash == nullptr || nth < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *pair = KLIBCSzListAlloc(512);
    if (pair == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIBCSzListFree(pair);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kfile::Buf copy;
    std::string_view section(szSection), line;
    bool inside = false, ok = true, oom = false;
    // Counts matching headers from 0: with nth = 1 the first match only raises seen to 1, and the
    // second opens the section.
    int seen = 0;
    while (ok && in.Next(&line)) {
        if (!inside)
            inside = kfile::MatchSection(line, section) && seen++ == nth;
        else if (!line.empty() && line[0] == '[') // any such line ends the section
            break;
        else
            ok = kfile::StorePair(line, &copy, &pair, ppHash, &oom);
    }
    KLIBCSzListFree(pair);
    if (oom || in.OutOfMemory()) KLIB_ERR(ERR_OUT_OF_MEMORY);
    return ok && !in.OutOfMemory() ? (*ppHash)->nItems : -1;
}
