#include "backup_internal.h"
#include "kest/err.h"

KESTNETBKPS3CONF *KESTNetBkpS3ConfAlloc(const char *szName, const KLIBSZHASH *pHash)
{
    if (szName == nullptr || *szName == '\0' || pHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char stem[kbkp::kStemSize] = {};
    if (KESTBkpCreateHostMac(stem, sizeof stem) != 0) {
        BkpSyslog(0, 0, "%s:%d KESTBkpCreateHostMac() failed.", KLIB_SRC, __LINE__);
        return nullptr;
    }
    return kbkp::S3Build(szName, pHash, stem);
}
