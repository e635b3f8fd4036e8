/*
 * Runs the S2S removal script for one share, giving it the share's name, effective path and
 * S2SEncFlag value.
 */
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "backup_s2s_internal.h"
#include "kestcore/proc_run.h"
#include "kest/backup_s2s.h"
#include "kest/conf.h"
#include "kest/err.h"

int KESTBackupS2SWatchedShareDelete(const KESTSHARE *pShare)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pShare)) {
        return -1;
    }
    struct stat st{};
    // This comes before the name and path check, so a share lacking either still gets 0 where S2S
    // or its script is absent.
    if (!KLIBCConfIsSupport("support_s2s") || stat(SZF_S2S_RM_WATCHED, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    if (pShare->szName == nullptr || pShare->szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string path;
    kbkp::S2SEffectivePath(pShare, &path);
    uint32_t code = 0;
    // Only a negative result counts as failure.
    int ret = kproc::RunScript(SZF_S2S_RM_WATCHED, {pShare->szName, path.c_str(), kbkp::S2SEncFlag(pShare), "1"},
                               &code);
    if (ret < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove S2S fake shares. shareName:[%s]  ret:[%d]", KLIB_SRC, __LINE__,
               pShare->szName, ret);
        KLIB_ERR(code);
        return -1;
    }
    return 0;
}
