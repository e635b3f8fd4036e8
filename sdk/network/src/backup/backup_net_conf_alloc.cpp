/*
 * Builds a network backup record from a hash once AllocStem has accepted the name and filled the
 * stem.
 */
#include "backup_internal.h"

KESTNETBKPCONF *KESTNetBkpConfAlloc(const char *szName, const KLIBSZHASH *pHash)
{
    char stem[kbkp::kStemSize] = {};
    return kbkp::AllocStem(szName, pHash, stem) ? kbkp::NetBuild(szName, pHash, stem) : nullptr;
}
