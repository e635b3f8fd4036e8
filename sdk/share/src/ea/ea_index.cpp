/*
 * Passes a changed path to the external indexer, provided media indexing is supported and the path
 * is indexed. Mode 4 is a rename, with the new path first and the old one second; it becomes a
 * plain removal or addition when one side is in a recycle bin. The indexer runs in a detached
 * grandchild, and in the calling process only when that could not be started.
 */
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/index.h"
#include "kest/proc.h"

namespace {

const char *IndexOption(int mode)
{
    switch (mode) {
    case 1: return "-a";
    case 3: return "-A";
    case 2: return "-d";
    case 7: return "-D";
    case 4: return "-N";
    default: return nullptr;
    }
}

void RunIndexer(const char *szOpt, const char *szPath, const char *szOther)
{
    int rc = KLIBCProcExec(SZF_KESTINDEX, szOpt, szPath, szOther, nullptr);
    if (rc < 0 || rc == 255)
        syslog(LOG_ERR, "%s (%d) Failed to run exec. (%s)", KLIB_SRC, __LINE__, strerror(rc < 0 ? errno : ENOENT));
}

bool IsDir(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void KESTEAIndex(const char *szPath, const char *szOtherPath, int mode)
{
    if (szPath == nullptr || KESTMediaIndexIsSupported() != 1) return;
    char path[4095], other[4095];
    const char *p = KESTIndexPathResolve(szPath, path, sizeof path);
    if (p == nullptr) return;
    const char *o = nullptr;
    if (mode != 4) {
        if (KESTIndexIsIndexedPath(p, nullptr) != 1) return;
    } else {
        if (szOtherPath == nullptr) {
            syslog(LOG_ERR, "%s (%d) Require both old and new names.", KLIB_SRC, __LINE__);
            return;
        }
        if ((o = KESTIndexPathResolve(szOtherPath, other, sizeof other)) == nullptr) return;
        int recycleNew = 0, recycleOld = 0;
        const bool newIndexed = KESTIndexIsIndexedPath(p, &recycleNew) == 1;
        const bool oldIndexed = KESTIndexIsIndexedPath(o, &recycleOld) == 1;
        if (recycleNew) {
            // Moved into the recycle bin: the old entry is gone.
            if (!oldIndexed) return;
            // The type is read from the new path, where the entry now is, so this must come before
            // p is switched to the old one. A recycled folder ends as "-D" with its old path
            // alone.
            mode = IsDir(p) ? 7 : 2;
            p = o;
            o = nullptr;
        } else if (recycleOld) {
            // Restored from it: the new entry is added.
            if (!newIndexed) return;
            mode = 3;
            o = nullptr;
        } else if (!newIndexed && !oldIndexed) {
            return;
        }
    }
    const char *opt = IndexOption(mode);
    if (opt == nullptr) return;
    // Detached: a child forks the runner and leaves at once; nobody waits
    // for the indexer itself.
    pid_t child = fork();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            KLIBCFileLockCloseAll();
            RunIndexer(opt, p, o);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed a second time.
            _exit(0);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The child exits with 1 when its own fork failed, which leads here as well. A failure of the
    // indexer inside the grandchild does not; it is only logged there.
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        KLIB_ERR(ERR_EXEC_FAILED);
        RunIndexer(opt, p, o);
    }
}
