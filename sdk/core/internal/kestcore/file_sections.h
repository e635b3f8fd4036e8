// Every section of a section file from one read of it, for readers that want
// them all (reading each through KLIBCFileGetSection reads the file once per
// section); and the later occurrences of a repeated section.
#pragma once
#include <functional>

#include "kest/szhash.h"

namespace kfile {

// For each header in file order, *ppHash is cleared and filled with exactly the
// pairs KLIBCFileGetSection gives for its name (those of the name's first
// header: a repeated header gives the same pairs again), then fn is called
// with the name. fn returning false stops the walk with -1. Returns the number
// of sections, or -1 with the error record set (open, read, memory, a header
// line over 1023 bytes as KLIBCFileEnumSection refuses it).
int ForEachSection(const char *szFile, KLIBSZHASH **ppHash,
                   const std::function<bool(const char *szName, KLIBSZHASH **ppHash)> &fn);

// A section whose header occurs more than once: readers read the first, and a
// replace changes the first only, so a later occurrence is reached by its
// number (from 0, the first) for writers that must clean every one.
// KLIBCFileGetSection for the nth header of the section: the hash's item count
// (0 when there are not that many headers), or -1.
int GetSectionAt(const char *szFile, const char *szSection, int nth, KLIBSZHASH **ppHash);
// KLIBCFileModifySection (without a new name) for the nth header only: mode 1
// replaces its pairs with those of pHash, mode 0 removes it; 1, 0 with
// ERR_NOT_FOUND when there are not that many headers, or -1.
int ModifySectionAt(const char *szFile, const char *szSection, int nth, const KLIBSZHASH *pHash, int mode,
                    const char *szFormat);

} // namespace kfile
