/*
 * Limits how often SMS messages of one kind go out, with a locked file per kind that holds the
 * time of the last one. When the limit is on, a result of 0 means the new time is already
 * recorded, so a send that fails afterwards still uses up the interval.
 */
#include <cstdint>
#include <cstdlib>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/sms.h"
#include "notify_internal.h"

int KESTSmsIntervalCheck(int intervalOn, int interval, int kind)
{
    if (intervalOn == 0) return 0;
    long now = long(KPlatTime());
    const char *path = kind == 0 ? SZF_SMS_LAST_TIME_SURVEILLANCE : kind == 1 ? SZF_SMS_LAST_TIME_MANAGEMENT : nullptr;
    if (path == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // One hold for read, compare and record: two checks never both pass.
    int fd = -1;
    switch (knotify::TimeFileOpenLocked(path, &fd)) {
    case knotify::kOpened:
        break;
    case knotify::kOpenFailed:
        syslog(LOG_ERR, "%s:%d Failed to open /tmp/LastSmsTime", KLIB_SRC, __LINE__);
        [[fallthrough]];
    case knotify::kLockFailed:
        syslog(LOG_ERR, "%s:%d Failed to get last sms time", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    char text[1024] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    // An empty or unreadable file counts as time 0, so a first message passes.
    long last = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    // Stays -1 unless the interval has passed and the new time was written. The interval is
    // multiplied by 60: with 5 and a last time of 1000, 1299 is refused and 1300 allowed.
    int rc = -1;
    if (last > now) {
        // The clock went back: the limit lasts one interval from now at most.
        knotify::TimeFileWrite(fd, now);
    } else if (int64_t(now) - last >= int64_t(interval) * 60) {
        if (knotify::TimeFileWrite(fd, now))
            rc = 0;
        else if (n <= 0) // a new file
            syslog(LOG_ERR, "%s:%d Failed to set las sms time", KLIB_SRC, __LINE__);
        else
            syslog(LOG_ERR, "%s:%d Failed to set last sms time (%d)", KLIB_SRC, __LINE__, int(now));
    }
    flock(fd, LOCK_UN);
    close(fd);
    if (rc != 0) KLIB_ERR(ERR_NOT_ALLOWED);
    return rc;
}
