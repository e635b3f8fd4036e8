// The notices of a working-file change to the file-index queue and the media
// indexer, each only where its flag asks for it (a NULL record: both).
#pragma once
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/index.h"

namespace eanotify {

// File-index queue modes.
constexpr int kFindexAdded = 1;
constexpr int kFindexDeletedFile = 2;
constexpr int kFindexRenamed = 4;
constexpr int kFindexDeletedEntry = 6;
// Media-indexer modes.
constexpr int kMediaAddedFile = 1;
constexpr int kMediaDeletedFile = 2;
constexpr int kMediaAddedFolder = 3;
constexpr int kMediaRenamed = 4;
constexpr int kMediaDeletedEntry = 7;

inline bool WantsFindex(const KESTEANOTIFY *n) { return n == nullptr || n->toFindex == 1; }
inline bool WantsMedia(const KESTEANOTIFY *n) { return n == nullptr || n->toMediaIndex == 1; }

// The queue writer reports its own failures in the error record; the
// operation's record is what the caller sees.
inline void Findex(const KESTEANOTIFY *n, const char *szPath, const char *szOld, int mode)
{
    if (!WantsFindex(n)) return;
    const unsigned code = KLIBCErrGet();
    const char *file = KLIBCErrGetFile(); // a source name of static storage
    const int line = KLIBCErrGetLine();
    KESTFindexAdd(szPath, szOld, mode);
    KLIBCErrSet(code, file, line);
}

inline void Media(const KESTEANOTIFY *n, const char *szPath, const char *szOther, int mode)
{
    if (WantsMedia(n)) KESTEAIndex(szPath, szOther, mode);
}

} // namespace eanotify
