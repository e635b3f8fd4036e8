/*
 * Creates a share: a name already in the database is refused, then the folder is made, for an
 * encrypted share also the one at szEncPath, and the record is stored last. Two flags remember
 * which folders this call made, so a later failure can take those back and leave older ones alone.
 */
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_set_internal.h"

int ShareCreate(KESTSHAREDB *pDb, KESTSHARE *pShare)
{
    if (pDb == nullptr || pShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pFound = nullptr;
    if (KESTShareDBGet(pDb, pShare->szName, &pFound) == 0) {
        KESTShareFree(pFound);
        syslog(LOG_ERR, "%s:%d Share named %s exised", KLIB_SRC, __LINE__, pShare->szName);
        KLIB_ERR(ERR_SHARE_DB);
        return -1;
    }
    KESTShareFree(pFound);
    bool madeFolder = false, madeLower = false;
    if (kshareset::FolderMake(pShare->szPath, &madeFolder) != 0) return -1;
    KESTSHAREENCCTX ctx{};
    if (pShare->status & KEST_SHARE_ST_ENCRYPTED) {
        // A failure here is logged and the creation goes on.
        if (ShareWriteBioCheckAndSet(pShare->szPath) != 0)
            syslog(LOG_ERR, "%s:%d Failed to Check and Set write bio of share[%s]", KLIB_SRC, __LINE__,
                   pShare->szPath);
        std::snprintf(ctx.szName, sizeof ctx.szName, "%s", pShare->szName);
        ctx.pShare = pShare;
        ctx.lenEncKey = int16_t(pShare->lenEncKey);
        // Fills ctx.szEncPath, which the next folder is made from, so it has to succeed first.
        if (KESTShareEncryptionAction(KEST_SHARE_ENC_PATH_GET, &ctx) != 0) {
            syslog(LOG_ERR, "%s:%d get encpath [%s] failed.", KLIB_SRC, __LINE__, pShare->szName);
            // At this point the share's own folder is the only one that may have been made.
            if (madeFolder) rmdir(pShare->szPath);
            return -1;
        }
        if (kshareset::FolderMake(ctx.szEncPath, &madeLower) != 0) {
            if (madeFolder) rmdir(pShare->szPath);
            return -1;
        }
    }
    if (kshareset::Store(pDb, nullptr, pShare) != 0) {
        // Only what this call made goes, and only while it is empty.
        if (madeLower) rmdir(ctx.szEncPath);
        if (madeFolder) rmdir(pShare->szPath);
        return -1;
    }
    return 0;
}
