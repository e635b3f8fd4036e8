#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "kest/space.h"

namespace {

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int KESTSpacePoolLVDelete(const char *szVgPath, const char *szLvDevice)
{
    if (szVgPath == nullptr || szLvDevice == nullptr || strncmp(szVgPath, "/dev/", 5) != 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int lock = KESTSpaceLock(SPACE_LOCK_LVM_VG, 10);
    if (lock < 0) {
        syslog(LOG_ERR, "%s:%d lock 'storage manager failed, kesterr=[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    const char *slash = strrchr(szLvDevice, '/');
    const char *szName = slash != nullptr ? slash + 1 : szLvDevice;
    // The description goes first: killed after it, the volume is still in
    // the map and the rerun removes it; killed after the volume, nothing
    // would name the description any more.
    if (KESTSpacePoolMetaDelete(szVgPath, szName) != 0)
        syslog(LOG_ERR, "%s:%d failed to delete meta of lv '%s' of space: %s", KLIB_SRC, __LINE__, szName, szVgPath);
    bool remains = false;
    if (KESTLVMLVRemove(szVgPath, szName) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove lv '%s' of space: %s", KLIB_SRC, __LINE__, szName, szVgPath);
        // Reported only when the volume is still there: space deletion must
        // not report success over a live volume.
        if (SpacePoolLVRemove(szVgPath, szName) != 0)
            remains = Exists(std::string(szVgPath) + "/" + szName) ||
                      Exists(std::string("/dev/mapper/") + (szVgPath + 5) + "-" + szName);
    }
    KESTSpaceUnlock(lock);
    if (remains) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
