/*
 * Undoes a failed staging: both possible staged archives and the staged packages folder are
 * removed from the volume, and a removal that fails is only logged, so the rest is still tried.
 */
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/proc.h"
#include "kest/updt_copy.h"
#include "updt_check_internal.h"

using namespace updt_check;

void UPDTStageCleanUp(void)
{
    for (const char *szName : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ}) {
        const std::string path = VolumePath(szName);
        struct stat st;
        // lstat keeps a missing file from being logged as an error, and sees a dangling link too.
        if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0)
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KLIB_SRC, __LINE__, path.c_str());
    }
    const std::string packages = VolumePath(UPDT_STAGED_PACKAGES);
    struct stat st;
    if (lstat(packages.c_str(), &st) == 0 && KLIBCProcExec("/bin/rm", "-rf", packages.c_str(), nullptr, nullptr) != 0)
        syslog(LOG_ERR, "%s:%d remove %s fail [%m]", KLIB_SRC, __LINE__, packages.c_str());
    syslog(LOG_ERR, "%s:%d Fail to move/extract hda1 and packages!!", KLIB_SRC, __LINE__);
}
