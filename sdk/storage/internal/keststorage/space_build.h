// One space build status file read into a record: what the directory walk of
// KESTSpaceBuildFileGet does per file. Shared with the fuzz target.
#pragma once

#include "kest/space.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace kstor {

// The keys read from a build status file, in the order they are stored; NULL.
KLIBSZLIST *SpaceBuildKeysAlloc();

// Reads the keys of pKeys from the file through the caller's hash (emptied
// first): 1 with a new record in *ppRecord, 0 when the file gives no record
// (gone, no key, a text too long for its field; logged), -1 (out of memory).
int SpaceBuildFileRead(const char *szPath, const KLIBSZLIST *pKeys, KLIBSZHASH **ppHash,
                       SPACE_BUILD **ppRecord);

}  // namespace kstor
