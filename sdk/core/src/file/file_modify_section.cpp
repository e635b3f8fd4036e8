#include <string_view>

#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"

namespace {

constexpr int kEvery = -1;

// The section's headers numbered `which` (from 0; kEvery: all of them) are
// replaced (mode 1) or removed (mode 0).
int ModifyOccurrences(const char *szFile, const char *szSection, const char *szNewName, const KLIBSZHASH *pHash,
                      int mode, const char *szFormat, int which)
{
    bool oom = false;
    if (szFile == nullptr || szSection == nullptr || (mode != 0 && mode != 1) ||
        kfile::BadSectionName(szSection) || (szNewName != nullptr && kfile::BadSectionName(szNewName)) ||
        !KLIBCFileCheckFormat(szFormat) || kfile::HashHasBadPair(pHash, &oom, true)) {
        KLIB_ERR(oom ? ERR_OUT_OF_MEMORY : ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(szFile)) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    kfile::LineReader in(rw.Source());
    std::string_view section(szSection), line;
    const char *name = szNewName != nullptr ? szNewName : szSection;
    bool found = false, inside = false, ok = true;
    int seen = 0;
    while (ok && in.Next(&line)) {
        if (kfile::MatchSection(line, section) && (which == kEvery || seen++ == which)) {
            found = inside = true;
            if (mode == 1 && KLIBCSzHash2File(out, name, pHash, szFormat) != 0) return -1;
            continue;
        }
        if (kfile::IsSectionLine(line)) inside = false;
        // Inside the section only its comments stay, after the new pairs.
        if (!inside || kfile::IsComment(line)) ok = kfile::Put(out, line);
    }
    // Without the section nothing changes: the target stays as it is.
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, found)) {
        KLIB_ERR(e);
        return e == ERR_NOT_FOUND ? 0 : -1;
    }
    return 1;
}

}  // namespace

int KLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const KLIBSZHASH *pHash, int mode, const char *szFormat)
{
    // A replace changes the first occurrence, the one readers read: a later
    // one of the same name keeps its own lines. A removal drops every
    // occurrence, so no later one takes the removed one's place.
    return ModifyOccurrences(szFile, szSection, szNewName, pHash, mode, szFormat, mode == 0 ? kEvery : 0);
}

int kfile::ModifySectionAt(const char *szFile, const char *szSection, int nth, const KLIBSZHASH *pHash, int mode,
                           const char *szFormat)
{
    if (nth < 0 || (mode == 1 && pHash == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return ModifyOccurrences(szFile, szSection, nullptr, pHash, mode, szFormat, nth);
}
