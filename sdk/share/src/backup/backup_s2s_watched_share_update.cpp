/*
 * Runs the S2S scripts that a change from one share record to another calls for. A differing path
 * removes the old entry and then adds the new one. With equal paths, only a flipped
 * KEST_SHARE_ST_AUTODECRYPT bit has an effect, through the realtime sync script. Where the
 * feature, the old name or one of the three scripts is absent, it returns 0 without running
 * anything.
 */
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "backup_s2s_internal.h"
#include "kestcore/proc_run.h"
#include "kest/backup_s2s.h"
#include "kest/conf.h"
#include "kest/err.h"

static bool IsRegular(const char *szPath)
{
    struct stat st{};
    // stat follows links, so a link to a regular file passes.
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

int KESTBackupS2SWatchedShareUpdate(const KESTSHARE *pOld, const KESTSHARE *pNew)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pOld && KLIB_NULL != pNew)) {
        return -1;
    }
    if (!KLIBCConfIsSupport("support_s2s") || pOld->szName == nullptr || pOld->szName[0] == '\0' ||
        !IsRegular(SZF_S2S_RM_WATCHED) || !IsRegular(SZF_S2S_ADD_WATCHED) || !IsRegular(SZF_S2S_SYNC_REALTIME)) {
        return 0;
    }
    if (pNew->szName == nullptr || pOld->szPath == nullptr || pNew->szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint32_t code = 0;
    // A path whose lower folder could not be had counts as changed and is
    // passed as the record has it.
    std::string oldPath, newPath;
    if (kbkp::S2SPathsCompare(pOld, pNew, &oldPath, &newPath) != 0) {
        // The removal goes by the old record, and its failure returns before the add.
        int ret = kproc::RunScript(SZF_S2S_RM_WATCHED,
                                   {pOld->szName, oldPath.c_str(), kbkp::S2SEncFlag(pOld), "0"}, &code);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove S2S fake shares. shareName:[%s]  ret:[%d]", KLIB_SRC,
                   __LINE__, pOld->szName, ret);
            KLIB_ERR(code);
            return -1;
        }
        // Both names are passed because the share may have been renamed along with its path.
        ret = kproc::RunScript(SZF_S2S_ADD_WATCHED,
                               {pOld->szName, pNew->szName, newPath.c_str(), kbkp::S2SEncFlag(pNew)}, &code);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Failed to create S2S fake shares. shareName:[%s]  ret:[%d]", KLIB_SRC,
                   __LINE__, pNew->szName, ret);
            KLIB_ERR(code);
            return -1;
        }
    } else if ((pOld->status ^ pNew->status) & KEST_SHARE_ST_AUTODECRYPT) {
        // XOR leaves the bits that differ, so this runs when exactly one record has the bit.
        int ret = kproc::RunScript(SZF_S2S_SYNC_REALTIME, {pNew->szName}, &code);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Sync AutoMount-changed share error. shareName:[%s]  ret:[%d]", KLIB_SRC,
                   __LINE__, pNew->szName, ret);
            KLIB_ERR(code);
            return -1;
        }
    }
    return 0;
}
