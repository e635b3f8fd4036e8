// Whether a store is current with its source file, finer than the 32-bit
// seconds of "#KEST@SYNC@TIME": a source rewritten within the second of the
// last build would otherwise never be seen, and the next write of the store
// would put the old records back over the edit. Beside the seconds the store
// keeps the source's modification time to the nanosecond, its size and its
// inode ("#KEST@SYNC@STAT", skipped like every '#' record). A store without
// it (stamped by KLIBCBdbConfSyncTimeSet alone, which drops it, or by an older
// build) is stale.
#pragma once
#include <sys/stat.h>

#include <string>

#include "kest/bdb.h"

namespace kbdb {

// Stamps the store as built from the source in *pst (NULL: no such file,
// time 0) and writes it to the file: 0, or -1 as KLIBCBdbConfSyncTimeSet.
int SyncStampSet(KLIBBDB *pDb, const struct stat *pst);
// 1 when the store is stale against the source in *pst (NULL: no such file),
// 0 when current, -1 as KLIBCBdbIsNeedToRebuild (no sync time stored).
int IsNeedToRebuild(KLIBBDB *pDb, const struct stat *pst);
// The store's stamp as it stands (its sync time and the state beside it), to
// be put back later with StampRestore, which writes it to the file. 0 or -1.
int StampSave(KLIBBDB *pDb, std::string *pSaved);
int StampRestore(KLIBBDB *pDb, const std::string &saved);

} // namespace kbdb
