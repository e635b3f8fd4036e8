/*
 * Queues a share's folder for both indexes, unless the share is encrypted and locked.
 */
#include <cstring>
#include <string>

#include "kest/backup.h"
#include "kest/index.h"
#include "kest/share.h"

int KESTBkpShareReindex(const char *szShare)
{
    if (szShare == nullptr) {
        BkpSyslog(0, 0, "%s:%d Bad parameters!", KLIB_SRC, __LINE__);
        return -1;
    }
    std::string name(szShare);
    // Strips one mark from each end: "@photo@" has 7 characters, so substr(1, 5) gives "photo".
    if (ShareNameIsEncryptDir(szShare) == 1) name = name.size() >= 2 ? name.substr(1, name.size() - 2) : "";
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(name.c_str(), &pShare) != 0 || pShare == nullptr) return -1;
    const uint32_t locked = KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED;
    // Both bits must be set to skip the share; an encrypted share that is not locked is still
    // indexed.
    if ((pShare->status & locked) != locked) {
        KESTIndexAdd(pShare->szPath, 3);
        KESTFindexAdd(pShare->szPath, nullptr, KEST_FINDEX_REBUILD);
    }
    KESTShareFree(pShare);
    return 0;
}
