/*
 * Records a given time in a last-SMS time file under its lock, through the same helpers as
 * KESTSmsIntervalCheck but without comparing it with the old value.
 */
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/sms.h"
#include "notify_internal.h"

int SmsLastTimeSet(long t, const char *szFile)
{
    if (szFile == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = -1;
    knotify::TimeFileResult r = knotify::TimeFileOpenLocked(szFile, &fd);
    if (r != knotify::kOpened) {
        if (r == knotify::kOpenFailed) syslog(LOG_ERR, "%s:%d Failed to open /tmp/LastSmsTime", KLIB_SRC, __LINE__);
        // Open and lock failures get different codes, but only the first is logged here.
        KLIB_ERR(r == knotify::kOpenFailed ? ERR_OPEN_FAILED : ERR_LOCK_FAILED);
        return -1;
    }
    bool ok = knotify::TimeFileWrite(fd, t);
    flock(fd, LOCK_UN);
    close(fd);
    if (!ok) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
