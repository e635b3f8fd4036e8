/*
 * Moves the update's packages folder to its staged name on the volume, replacing one already
 * there; a failure is logged and returned as -1.
 */
#include <sys/stat.h>
#include <syslog.h>

#include "kest/proc.h"
#include "kest/updt_copy.h"
#include "updt_check_internal.h"

using namespace updt_check;

int UPDTMovePackages(void)
{
    UPDTSetProgress('C', 70);
    const std::string packages = InUpdateDir(UPDT_PACKAGES_NAME);
    struct stat st;
    // No packages folder means nothing to move, which counts as success, and an older staged
    // folder then stays.
    if (lstat(packages.c_str(), &st) != 0)
        return 0;
    // A folder of an earlier run would take the new one inside it.
    const std::string target = VolumePath(UPDT_STAGED_PACKAGES);
    bool ok = lstat(target.c_str(), &st) != 0 ||
              KLIBCProcExec("/bin/rm", "-rf", target.c_str(), nullptr, nullptr) == 0;
    if (ok) {
        const char *const argv[] = {"/bin/mv", "-f", packages.c_str(), target.c_str(), nullptr};
        ok = UPDTExecuteArgv(argv) == 0;
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d mv packages to %s/KestUpgradePackages fail.", KLIB_SRC, __LINE__, gUpdt.szVolume);
        return -1;
    }
    return 0;
}
