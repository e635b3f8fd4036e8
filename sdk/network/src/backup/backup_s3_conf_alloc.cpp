/*
 * Builds an S3 backup record from a hash once AllocStem has accepted the name and filled the stem.
 */
#include "backup_internal.h"

KESTNETBKPS3CONF *KESTNetBkpS3ConfAlloc(const char *szName, const KLIBSZHASH *pHash)
{
    char stem[kbkp::kStemSize] = {};
    return kbkp::AllocStem(szName, pHash, stem) ? kbkp::S3Build(szName, pHash, stem) : nullptr;
}
