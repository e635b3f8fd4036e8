/*
 * Removes the working files that belong to one entry, then tells the listeners. The file system
 * type decides what is removed: on FAT and NTFS the AppleDouble file and the folder form,
 * elsewhere the folder form and the file form. Notifications follow whether or not the removal
 * succeeded; only a failure to find the file system type returns before them.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "ea_notify.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"

// KESTEARemove and KESTEARemoveKeepResource. -1 with the error record set on
// failure.
int eaat::RemoveWorkingFiles(const char *szPath, int fsType, const KESTEANOTIFY *pNotify, bool keepResource)
{
    if (fsType == -1) {
        const char *slash = std::strrchr(szPath, '/');
        std::string dir;
        if (slash != nullptr) {
            dir.assign(szPath, static_cast<size_t>(slash - szPath));
            // For "/a" the part before the slash is empty, and the folder meant is the root.
            if (dir.empty()) dir = "/";
        } else {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr) {
                syslog(LOG_ERR, "%s:%d Fail to getcwd. %m", KLIB_SRC, __LINE__);
                return -1;
            }
            dir = cwd;
        }
        if ((fsType = KESTGetFSType(dir.c_str(), 1)) < 0) {
            KLIB_ERR(ERR_CHILD_FAILED);
            return -1;
        }
    }
    int rc = 0;
    if (fsType == KESTEA_FS_FAT || fsType == KESTEA_FS_NTFS) {
        char adPath[4096];
        if (KESTEAAdPath(szPath, adPath, sizeof adPath) != 0) {
            // A name too long for an AppleDouble path cannot have such a file, so there is nothing
            // to remove and the call succeeds.
            rc = KLIBCErrGet() == ERR_NAME_TOO_LONG ? 0 : -1;
        } else if (unlink(adPath) != 0 && errno != ENOENT) {
            KLIB_ERR(ERR_REMOVE_FAILED);
            rc = -1;
        } else {
            eaat::RemoveForm(0, szPath, false);
        }
    } else {
        // Both forms are tried before the results are combined, so a failure in the folder form
        // does not keep the file form from being removed.
        int folder = eaat::RemoveForm(0, szPath, false);
        int file = eaat::RemoveForm(1, szPath, keepResource);
        rc = folder == 0 && file == 0 ? 0 : -1;
    }
    if (eanotify::WantsMedia(pNotify)) eanotify::Media(pNotify, szPath, nullptr, eanotify::kMediaDeletedEntry);
    if (eanotify::WantsFindex(pNotify)) eanotify::Findex(pNotify, szPath, nullptr, eanotify::kFindexDeletedEntry);
    if (fsType != KESTEA_FS_FAT && fsType != KESTEA_FS_NTFS) KESTEAArchiveBitSet(szPath);
    return rc;
}

int KESTEARemove(const char *szPath, int fsType, const KESTEANOTIFY *pNotify)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    return eaat::RemoveWorkingFiles(szPath, fsType, pNotify, false);
}
