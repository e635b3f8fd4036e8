// What the watched-share functions share: the effective path of a record.
#pragma once
#include <string>

#include "kest/share.h"

namespace kbkp {

// The folder the sync tools watch: an encrypted share's lower folder, else
// its path. False (logged "get encpath [%s] failed.") when the lower folder
// cannot be had; *pPath is then the record's own path.
bool S2SEffectivePath(const KESTSHARE *pShare, std::string *pPath);

// The paths of both records into *pOld and *pNew (each as above), then 0
// when they are equal, nonzero when they differ, -1 when a lower folder
// could not be had.
int S2SPathsCompare(const KESTSHARE *pOld, const KESTSHARE *pNew, std::string *pOldPath, std::string *pNewPath);

// "1" or "0" for the record's encrypted bit.
inline const char *S2SEncFlag(const KESTSHARE *pShare)
{
    return (pShare->status & KEST_SHARE_ST_ENCRYPTED) ? "1" : "0";
}

}  // namespace kbkp
