/*
 * Identifies the file system holding a path by the magic number from statfs. With fFallBack set, a
 * NULL or nonexistent path is answered for the current working directory instead.
 */
#include <cerrno>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_fs.h"
#include "keststorage/storage_text.h"

int KESTGetFSType(const char *szPath, int fFallBack)
{
    struct statfs st;
    // A NULL path is never handed to statfs.
    if (szPath != nullptr) {
        if (KPlatStatfs(szPath, &st) == 0)
            return kstor::FsTypeFromMagic(uint64_t(st.f_type) & 0xFFFFFFFFu);
        // Only a nonexistent path may fall back; other errors are reported at once.
        if (errno != ENOENT) {
            KLIB_ERR(ERR_STAT_FAILED);
            return -1;
        }
    }
    if (!fFallBack) {
        KLIB_ERR(szPath == nullptr ? ERR_BAD_PARAMETERS : ERR_PATH_NOT_FOUND);
        return -1;
    }
    char cwd[4097];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    if (KPlatStatfs(cwd, &st) != 0) {
        syslog(LOG_ERR, "%s(%d) statfs failed", "KESTGetFSType", __LINE__);
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    // The mask undoes sign extension: from a signed 32-bit field, 0x9123683E would otherwise widen
    // to 0xFFFFFFFF9123683E.
    return kstor::FsTypeFromMagic(uint64_t(st.f_type) & 0xFFFFFFFFu);
}
