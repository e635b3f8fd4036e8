#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/proc.h"
#include "kest/system.h"
#include "kest/updt_copy.h"
#include "updt_check_internal.h"

using namespace updt_check;

namespace {

constexpr int kMaxImages = 9;
const char kKestDir[] = UPDT_ROOT_MOUNT "/.kest";
const char kMigration[] = UPDT_MIGRATION_DIR;
// The new set is built under a fixed name and the old one set aside under
// another before the swap: the system partition is root's alone, so the names
// are what tells the next run what a killed one left.
const char kFresh[] = UPDT_MIGRATION_DIR ".new";
const char kAside[] = UPDT_MIGRATION_DIR ".old";

typedef char ImageNames[kMaxImages][KEST_PATCH_FILE_NAME_LEN];

int RemoveTree(const char *szPath)
{
    return KLIBCProcExec("/bin/rm", "-rf", szPath, nullptr, nullptr);
}

// Free room of the system partition after the images, or false (logged) when
// an image cannot be examined.
bool RoomLeft(const ImageNames &names, int count, const struct statfs &sfs, long long *pRoom)
{
    long long room = (long long)sfs.f_bavail * (long long)sfs.f_bsize;
    for (int i = 0; i < count; ++i) {
        const std::string path = InUpdateDir(names[i]);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            syslog(LOG_ERR, "%s:%d can't stat file %s", KLIB_SRC, __LINE__, path.c_str());
            return false;
        }
        room -= (long long)st.st_blocks * 512;
    }
    *pRoom = room;
    return true;
}

bool Exists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0;
}

// What a killed run left: a set it had set aside and not yet replaced goes
// back; a set half built, or one already replaced, goes.
bool TakeBackKilled()
{
    if (Exists(kAside) && !Exists(kMigration) && rename(kAside, kMigration) != 0)
        return false;
    return (!Exists(kAside) || RemoveTree(kAside) == 0) && (!Exists(kFresh) || RemoveTree(kFresh) == 0);
}

// The new folder takes the place of the old set, which goes only then.
bool SwapIn(const char *szNew)
{
    const bool hadOld = Exists(kMigration);
    if (hadOld && rename(kMigration, kAside) != 0)
        return false;
    if (rename(szNew, kMigration) != 0) {
        if (hadOld)
            rename(kAside, kMigration);
        return false;
    }
    if (hadOld)
        RemoveTree(kAside);
    return true;
}

int CopyImages(const ImageNames &names, int count)
{
    if (!TakeBackKilled()) {
        syslog(LOG_ERR, "%s:%d fail to clear what an earlier run left beside %s [%m]", KLIB_SRC, __LINE__, kMigration);
        return -1;
    }
    struct statfs sfs;
    if (statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s", KLIB_SRC, __LINE__, UPDT_ROOT_MOUNT);
        syslog(LOG_ERR, "%s:%d not enough space for backup kest image.", KLIB_SRC, __LINE__);
        return -1;
    }
    long long room = 0;
    if (RoomLeft(names, count, sfs, &room) && room < 0) {
        // No room for both sets: the old one goes first, and the copy is tried anyway.
        syslog(LOG_WARNING, "%s:%d not enough space.", KLIB_SRC, __LINE__);
        int status = RemoveTree(kMigration);
        if (status != 0)
            syslog(LOG_ERR, "%s:%d fail to clear kest boot folder (%s). WEXITSTATUS()=%d", KLIB_SRC, __LINE__,
                   kMigration, status);
    }
    int status = KLIBCProcExec("/bin/mkdir", "-p", kKestDir, nullptr, nullptr);
    const char *fresh = kFresh;
    if (status != 0 || mkdir(fresh, 0700) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create kest boot folder (%s). WEXITSTATUS()=%d", KLIB_SRC, __LINE__,
               kMigration, status);
        syslog(LOG_ERR, "%s:%d fail to make kest boot folder (%s).", KLIB_SRC, __LINE__, kMigration);
        return -1;
    }
    chmod(fresh, 0755);
    for (int i = 0; i < count; ++i) {
        const std::string path = InUpdateDir(names[i]);
        // cp would read a FIFO or a device without end.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            syslog(LOG_ERR, "%s:%d %s is not a regular file", KLIB_SRC, __LINE__, path.c_str());
            syslog(LOG_ERR, "%s:%d fail to back up image to %s", KLIB_SRC, __LINE__, kMigration);
            RemoveTree(fresh);
            return -1;
        }
        status = KLIBCProcExec("/bin/cp", "-f", path.c_str(), fresh, nullptr);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", KLIB_SRC,
                   __LINE__, path.c_str(), kMigration, status);
            syslog(LOG_ERR, "%s:%d fail to back up image to %s", KLIB_SRC, __LINE__, kMigration);
            RemoveTree(fresh);
            return -1;
        }
    }
    if (!SwapIn(fresh)) {
        syslog(LOG_ERR, "%s:%d fail to back up image to %s", KLIB_SRC, __LINE__, kMigration);
        RemoveTree(fresh);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d successfully backup image for System Migration in path (%s).", KLIB_SRC, __LINE__,
           kMigration);
    return 0;
}

}  // namespace

int UPDTKeepMigrationImages(void)
{
    ImageNames names = {};
    int count = 0;
    if (KESTSystemPatchFileGet(names, sizeof names, &count) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get system patch file names", KLIB_SRC, __LINE__);
        return -1;
    }
    count = std::clamp(count, 0, kMaxImages);
    int mounted = 0;
    if (!updt_check::MountSystemPartition(&mounted)) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KLIB_SRC, __LINE__, UPDT_ROOT_MOUNT);
        return -1;
    }
    int result = CopyImages(names, count);
    // Only what this step mounted is taken down.
    if (mounted)
        UPDTUmount(UPDT_ROOT_MOUNT);
    return result;
}
