// The notices of a working-file change to the file-index queue and the media
// indexer, each only where its flag asks for it (a NULL record: both).
//
// Not wired yet: the queue writer and the media indexer's path checks come
// with the file-index component, which is not in the tree. Every caller
// already states its notice here, so wiring them is a change of this file.
#pragma once
#include "kest/ea.h"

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

inline void Findex(const KESTEANOTIFY *n, const char *szPath, const char *szOld, int mode)
{
    (void)n, (void)szPath, (void)szOld, (void)mode;
}

inline void Media(const KESTEANOTIFY *n, const char *szPath, const char *szOther, int mode)
{
    (void)n, (void)szPath, (void)szOther, (void)mode;
}

} // namespace eanotify
