#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/log.h"
#include "log_internal.h"

int KESTLogChangeSize(int maxSize, int logClass)
{
    char path[32] = "";
    if (KESTLogFileGet1(logClass, path, sizeof path) != 0)
        return -1;
    struct stat st;
    if (stat(path, &st) != 0) {
        syslog(LOG_ERR, "KESTLogChangeSize : logfile %s not existed", path);
        return 0;
    }
    if (st.st_size <= maxSize)
        return 0;

    // The writer's lock is held from the size test to the rename, so no record
    // appended meanwhile is lost; a writer waiting on the old file sees it replaced.
    kestlog::Fd fd;
    for (int reopen = 0; reopen < 100 && !fd; ++reopen) {
        fd.reset(open(path, O_RDONLY | O_CLOEXEC));
        for (int count = 0; !fd && count < 10; ++count) {
            KPlatSleep(1);
            fd.reset(open(path, O_RDONLY | O_CLOEXEC));
        }
        if (!fd) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (!kestlog::LockExclusive(fd.get())) {
            syslog(LOG_ERR, "log file lock failed");
            KLIB_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        if (!kestlog::SameFile(fd.get(), path))
            fd.reset();
    }
    if (!fd || fstat(fd.get(), &st) != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (st.st_size <= maxSize)
        return 0;
    return kestlog::Trim(fd.get(), path, int64_t(st.st_size) - maxSize) == 0 ? 0 : -1;
}
