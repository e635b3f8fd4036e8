/*
 * Appends the folder of each mount-table entry that passes the filter to a list the caller has
 * already allocated. FsPathSelected decides on each entry by path prefix and access mode, and a
 * null filter lets them all through.
 */
#include <cstring>
#include <syslog.h>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"

static bool FsPathSelected(const FS_PATH_FILTER *pFilter, const mntent *pEnt)
{
    if (pFilter == nullptr)
        return true;
    // The prefix is compared as plain text, not by path component: "/volume1" also selects
    // "/volume10".
    if (pFilter->szPrefix != nullptr && strncmp(pEnt->mnt_dir, pFilter->szPrefix, strlen(pFilter->szPrefix)) != 0)
        return false;
    // A zero mask means access does not matter, not that nothing matches.
    if (pFilter->accessMask == 0)
        return true;
    return (strncmp(pEnt->mnt_opts, "rw", 2) == 0 && (pFilter->accessMask & FS_ACCESS_RW) != 0) ||
           (kfs::OptionsReadOnly(pEnt->mnt_opts) && (pFilter->accessMask & FS_ACCESS_RO) != 0);
}

int KESTFSPathEnum(const FS_PATH_FILTER *pFilter, KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        syslog(LOG_DEBUG, "%s:%d bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfs::MountTable mounts;
    if (!mounts.Opened()) {
        syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_MOUNT_ENUM);
        return -1;
    }
    while (const mntent *ent = mounts.Next()) {
        // A failed push ends the walk, and the folders added before it stay in the caller's list.
        if (FsPathSelected(pFilter, ent) && KLIBCSzListPush(ppList, ent->mnt_dir) < 0)
            return -1;
    }
    return 0;
}
