/*
 * Resolves the folder behind a share record and compares two records by those folders, not by
 * their stored paths.
 */
#include <syslog.h>

#include "backup_s2s_internal.h"
#include "kest/share.h"

namespace kbkp {

bool S2SEffectivePath(const KESTSHARE *pShare, std::string *pPath)
{
    pPath->assign(pShare->szPath);
    // An unencrypted share needs no copy and no lookup, so this path cannot report failure.
    if (!(pShare->status & KEST_SHARE_ST_ENCRYPTED)) return true;
    // The lower-folder action takes a record it may keep: it gets a copy.
    KESTSHARE *pCopy = KESTShareAlloc(pShare);
    bool ok = false;
    if (pCopy != nullptr) {
        KESTSHAREENCCTX ctx{};
        ctx.pShare = pCopy;
        if (KESTShareEncryptionAction(KEST_SHARE_ENC_PATH_GET, &ctx) == 0) {
            pPath->assign(ctx.szEncPath);
            ok = true;
        }
        KESTShareFree(pCopy);
    }
    if (!ok) syslog(LOG_ERR, "get encpath [%s] failed.", pShare->szName);
    return ok;
}

int S2SPathsCompare(const KESTSHARE *pOld, const KESTSHARE *pNew, std::string *pOldPath, std::string *pNewPath)
{
    // Both lookups run before either result is tested, so both output strings are filled even when
    // one fails.
    bool okOld = S2SEffectivePath(pOld, pOldPath);
    bool okNew = S2SEffectivePath(pNew, pNewPath);
    if (!okOld || !okNew) return -1;
    return pOldPath->compare(*pNewPath);
}

}  // namespace kbkp
