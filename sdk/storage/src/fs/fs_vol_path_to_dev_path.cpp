/*
 * Finds the device behind a path on a volume. A path under /dev/ is copied as it stands; any other
 * is resolved and matched against the /volume mounts, and the first that holds it gives the
 * device.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"

// The text into the buffer whole, or ERR_BUFFER_TOO_SMALL: a cut device name
// would be another device.
static int VolDevCopy(const char *szDev, char *szBuf, int cbBuf)
{
    // The NUL needs room too: a 9-character name takes a 10-byte buffer. The caller has checked
    // that cbBuf is at least 1, so the cast cannot wrap.
    if (strlen(szDev) >= size_t(cbBuf)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szBuf, szDev, strlen(szDev) + 1);
    return 0;
}

int KESTFSVolPathToDevPath(const char *szVolPath, char *szDevPath, int cbDevPath)
{
    if (szVolPath == nullptr || szDevPath == nullptr || cbDevPath < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (strncmp(szVolPath, "/dev/", 5) == 0)
        return VolDevCopy(szVolPath, szDevPath, cbDevPath);
    char real[PATH_MAX];
    // Links and ".." must be resolved before the text comparison with mount folders. This fails
    // for a path that does not exist.
    if (realpath(szVolPath, real) == nullptr) {
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    kfs::MountTable mounts;
    if (!mounts.Opened()) {
        KLIB_ERR(ERR_MOUNT_ENUM);
        return -1;
    }
    size_t realLen = strlen(real);
    while (const mntent *ent = mounts.Next()) {
        const char *dir = ent->mnt_dir;
        size_t len = strlen(dir);
        // The length test comes before real[len] is read below, so that index is at most the
        // terminating NUL.
        if (strncmp(dir, "/volume", 7) != 0 || len > realLen || strncmp(real, dir, len) != 0)
            continue;
        // /volume1 does not hold /volume10/x.
        if (real[len] == '\0' || real[len] == '/')
            return VolDevCopy(ent->mnt_fsname, szDevPath, cbDevPath);
    }
    KLIB_ERR(ERR_NOT_FOUND);
    return -1;
}
