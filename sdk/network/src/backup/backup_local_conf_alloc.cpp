/*
 * Finds the host stem, then builds the record; without a stem it returns null.
 */
#include "backup_internal.h"

KESTLOCALBKPCONF *KESTLocalBkpConfAlloc(const char *szName, const KLIBSZHASH *pHash)
{
    char stem[kbkp::kStemSize] = {};
    return kbkp::AllocStem(szName, pHash, stem) ? kbkp::LocalBuild(szName, pHash, stem) : nullptr;
}
