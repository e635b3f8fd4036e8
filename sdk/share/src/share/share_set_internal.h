// Pieces of the share writer used by more than one of its sources.
#pragma once
#include <cstdint>

#include "kest/share.h"

namespace kshareset {

// KESTShareDBSet and KESTShareDBDump, with the tests' fault hooks. 0, -1.
int Store(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pShare);
int Dump(KESTSHAREDB *pDb);
// A share folder (or an encrypted share's lower folder): a folder there is
// used as it is; a link or an empty file is unlinked first; anything else is
// ERR_EXISTS. Made with 0777 unless the kernel's folder check answers above
// 0; *pMade tells whether this call made it. 0, -1.
int FolderMake(const char *szPath, bool *pMade);
// A copy of the record with status (status & ~clear) | set; NULL.
KESTSHARE *CopyWithStatus(const KESTSHARE *pShare, uint32_t clear, uint32_t set);
// ShareModify, telling also whether the new record is stored with the data
// in place (*pPlaced), which a failed follow-up leaves so. 0, -1.
int ModifyPlaced(KESTSHAREDB *pDb, const char *szOldName, KESTSHARE *pShare, const struct _tag_KESTCOPYOPT_ *pOpt,
                 bool *pPlaced);

} // namespace kshareset
