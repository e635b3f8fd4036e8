// Every section of a section file from one read of it, for readers that want
// them all: reading each through KLIBCFileGetSection reads the file once per
// section.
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

} // namespace kfile
