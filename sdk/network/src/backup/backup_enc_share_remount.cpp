#include <cstdio>

#include "kestcore/proc_run.h"
#include "kest/backup.h"
#include "kest/log.h"
#include "kest/share.h"

int KESTBkpEncShareRemount(const char *szShare, const char *szSource, const char *szPoint)
{
    if (szShare == nullptr || szSource == nullptr || szPoint == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szShare, &pShare) != 0 || pShare == nullptr) {
        BkpSyslog(0, 0, "%s:%d Fail get the share :[%s].", KLIB_SRC, __LINE__, szShare);
        return -1;
    }
    uint32_t status = pShare->status;
    KESTShareFree(pShare);
    if (status != KEST_SHARE_ST_ENCRYPTED) return 0;
    // Without a shell: paths with blanks or quotes stay one word each.
    uint32_t code = 0;
    if (kproc::RunScript("/bin/mount", {"-t", "ecryptfs", "-o", "remount", szSource, szPoint}, &code) != 0) {
        BkpSyslog(0, 0, "%s:%d Remount %s failed.", KLIB_SRC, __LINE__, szPoint);
        KESTLogSet1(5, 2, 0x12400016, szShare, "", "", "");
        // The data must not stay reachable through a broken mount: lock the share.
        KESTSHAREENCCTX ctx{};
        std::snprintf(ctx.szName, sizeof ctx.szName, "%s", szShare);
        KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx);
    }
    return 0;
}
