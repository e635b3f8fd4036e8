#include "kestcore/move_aside.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfile {

int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo)
{
    if (renameat2(fromDir, szFrom, toDir, szTo, RENAME_NOREPLACE) == 0) return 0;
    // Kernels before 3.15 lack the call, some file systems the flag.
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -1;
    struct stat st;
    if (fstatat(fromDir, szFrom, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        // A hard link never replaces: the entry gets the new name beside the old.
        if (linkat(fromDir, szFrom, toDir, szTo, 0) == 0) {
            unlinkat(fromDir, szFrom, 0);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP) return -1;
        // No hard links here (FAT): a look, then the rename.
        if (fstatat(toDir, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return errno == ENOENT ? renameat(fromDir, szFrom, toDir, szTo) : -1;
    }
    // A folder: the new name is taken by an empty folder of our own (mode
    // 0700, so nobody else fills it), which the rename then replaces.
    if (mkdirat(toDir, szTo, 0700) != 0) return -1;
    if (renameat(fromDir, szFrom, toDir, szTo) == 0) return 0;
    const int e = errno;
    unlinkat(toDir, szTo, AT_REMOVEDIR);
    errno = e;
    return -1;
}

} // namespace kfile
