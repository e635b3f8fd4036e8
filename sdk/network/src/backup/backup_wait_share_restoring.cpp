/*
 * Waits until the given shares are no longer being restored, polling with a pause between checks.
 * Returns 0 when the wait is over, 1 when pfnCheck asks to stop and -1 on failure. A marker file
 * named after the task exists only while the call is waiting: it is made after a check says
 * "restoring" and removed before each return from the loop.
 */
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/err.h"
#include "kest/plat_time.h"

int KESTBkpWaitShareRestoring(const KLIBSZLIST *pShares, const char *szTask, int (*pfnCheck)(void))
{
    // The marker is made and removed by root inside /tmp/backup: the task
    // name must not lead it anywhere else.
    if (pShares == nullptr || !kbkp::TaskNameValid(szTask)) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kbkp::BkpDirReady()) {
        BkpSyslog(0, 0, "%s:%d Open file failed. [%s]", KLIB_SRC, __LINE__, kbkp::kBkpDir);
        return -1;
    }
    const std::string marker = std::string(kbkp::kBkpDir) + "/" + szTask + ".lock";
    // Clears a marker left by an earlier run of this task that was killed while waiting.
    unlink(marker.c_str());
    for (;;) {
        int r = KESTCheckIfShareRestoring(pShares, kbkp::kStateBackingUp, kbkp::kStateRestoring);
        if (r != 1) {
            unlink(marker.c_str());
            if (r < 0) {
                BkpSyslog(0, 0, "%s:%d KESTCheckIfShareRestoring() failed.", KLIB_SRC, __LINE__);
                return -1;
            }
            return 0;
        }
        if (pfnCheck != nullptr && pfnCheck() != 0) {
            unlink(marker.c_str());
            return 1;
        }
        // O_NOFOLLOW refuses a link in the marker's place, and O_NONBLOCK keeps a FIFO there from
        // hanging the open. Failure is tolerated: the wait goes on without a marker.
        int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        KPlatSleep(15);
    }
}
