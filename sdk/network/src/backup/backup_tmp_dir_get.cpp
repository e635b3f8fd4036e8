/*
 * Returns the path of a temporary folder named after the process id, made if needed, which the
 * caller frees with KLIBCStrFree.
 */
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/str.h"

char *KESTBkpTmpDirGet(void)
{
    char *szDir = KLIBCStrGet("%s/%d", kbkp::kBkpDir, int(getpid()));
    if (szDir == nullptr) {
        BkpSyslog(0, 0, "%s:%d Out of memory.", KLIB_SRC, __LINE__);
        return nullptr;
    }
    // The process's own folder: root's, 0700, never a link standing there.
    struct stat st;
    bool ok = kbkp::BkpDirReady();
    if (ok && mkdir(szDir, 0700) != 0) {
        // A folder left by an earlier process with the same id is accepted only if it is a real
        // folder, belongs to our effective user and can be set to 0700.
        ok = errno == EEXIST && lstat(szDir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
             chmod(szDir, 0700) == 0;
    }
    if (!ok) {
        BkpSyslog(0, 0, "%s:%d KESTBkpPrepareDir() %s failed.", KLIB_SRC, __LINE__, szDir);
        KLIBCStrFree(szDir);
        return nullptr;
    }
    return szDir;
}
