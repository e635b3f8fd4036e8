/*
 * Unmounts what is mounted at a path, or also below it when fBelow is set, for the types in
 * typeMask. All matching mount points are gathered first and then removed one by one through
 * kestmount, so the table is not being read while it changes. The first failure ends the run, and
 * mounts already removed stay removed.
 */
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/proc.h"

int KESTFSIsoRemoteUnmount(const char *szPath, uint32_t typeMask, int fBelow)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A mask with none of these three types is a success with nothing done.
    if ((typeMask & (FS_MASK_CIFS | FS_MASK_ISO9660 | FS_MASK_UDF)) == 0)
        return 0;
    size_t len = strlen(szPath);
    if (len > 4094) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The mount table writes folders without a trailing slash, so "/mnt/a/" must become "/mnt/a"
    // to compare equal.
    if (len > 0 && szPath[len - 1] == '/')
        --len;
    std::string_view path(szPath, len);
    kfs::MountTable mounts;
    if (!mounts.Opened()) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::vector<std::string> dirs;
    try {
        while (const mntent *ent = mounts.Next()) {
            if ((FSTypeNameToMask(ent->mnt_type) & typeMask) == 0)
                continue;
            std::string_view dir(ent->mnt_dir);
            bool at = dir == path;
            // The slash check makes "/mnt/a/b" lie below "/mnt/a" but not "/mnt/ab".
            bool below = dir.size() > path.size() && dir.substr(0, path.size()) == path && dir[path.size()] == '/';
            if (fBelow ? (at || below) : at)
                dirs.emplace_back(dir);
            if (!fBelow && at)
                break;
        }
    } catch (...) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Later mounts stand on earlier ones: the deepest goes first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        int status = KLIBCProcExec("/usr/kest/bin/kestmount", "--remove", it->c_str(), nullptr, nullptr);
        if (status != 0) {
            // A negative status adds no error code here; the log line below prints whatever the
            // error record holds.
            if (status > 0)
                KLIB_ERR(ERR_UNMOUNT_FAILED);
            const char *errFile = KLIBCErrGetFile();
            syslog(LOG_ERR, "%s:%d Fail to umount %s[0x%04X %s:%d]", KLIB_SRC, __LINE__, it->c_str(),
                   KLIBCErrGet(), errFile != nullptr ? errFile : "", KLIBCErrGetLine());
            return -1;
        }
    }
    return 0;
}
